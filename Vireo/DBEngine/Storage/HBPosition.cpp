// Positions, temporary positions and key stacks; see HBPosition.h.
#include "Vireo/DBEngine/Storage/HBPosition.h"

#include "Vireo/DBEngine/Storage/HBEngine.h"
#include "Vireo/DBEngine/Storage/HBFile.h"
#include "Vireo/DBEngine/Storage/HBOpTracer.h"
#include "Vireo/DBEngine/Storage/HBSerialKey.h"
#include "Vireo/Support/ByteBuffer.h"
#include "Vireo/Support/Debug.h"
#include "Vireo/Support/SCSU.h"
#include "Vireo/Support/Task.h"
#include "Vireo/Support/Thread.h"
#include "Vireo/Support/Unicode.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace Vireo {

namespace {

// Byte buffers of this size or more are stored under a progress task of this kind.
constexpr unsigned kProgressAbove = 0x400000;
constexpr int32_t kStoreProgressKind = 4;

// Reservations up to this size are made without first measuring what is stored.
constexpr unsigned kTrustedReservation = 65536;

const HBKey<2>& BeginKey()
{
    static const HBKey<2> key(KBegin);
    return key;
}

uint32_t ReadBig32(const unsigned char* bytes)
{
    return (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) | bytes[3];
}

void WriteBig32(unsigned char* bytes, uint32_t value)
{
    bytes[0] = static_cast<unsigned char>(value >> 24);
    bytes[1] = static_cast<unsigned char>(value >> 16);
    bytes[2] = static_cast<unsigned char>(value >> 8);
    bytes[3] = static_cast<unsigned char>(value);
}

// Under page-level locking a node is looked up and then made when missing in two tree steps;
// positions of one file pass here one at a time, or a second maker would empty the node the
// first had just made and filled. A fixed table picked by the file's address needs no upkeep.
std::mutex& AnchorGate(const HBFile* file)
{
    constexpr size_t kGateCount = 32;
    static std::mutex gates[kGateCount];
    const auto bits = reinterpret_cast<uintptr_t>(file);
    return gates[(bits >> 4 ^ bits >> 12) % kGateCount];
}

// Fills the next chunk (at most room bytes); 0 when nothing more comes.
using ChunkSource = std::function<unsigned(unsigned char* out, unsigned room)>;

} // namespace

// ---------------------------------------------------------------------------------------------
// Association and anchoring

HBPosition::HBPosition(const HBFile* file)
{
    SetAnchorToRoot(file);
}

HBPosition::HBPosition(const HBFile* file, const HBAbstractKey& key)
{
    SetAnchorToRoot(file);
    if (!key.IsEmpty()) SetAnchor(*this, key);
}

HBPosition::~HBPosition() = default;

HBPlusTree* HBPosition::Tree() const
{
    if (!SlotAccess::TreeSide() || fLocalId == DAVISlot::kNoLocalId) return nullptr;
    HBFile* file = fSlot.fPos.fFile;
    if (!fTree || fTree->GetFile() != file) fTree = std::make_unique<HBPlusTree>(file);
    return fTree.get();
}

void HBPosition::SetAnchorToRoot(const HBFile* file)
{
    if (Associate(const_cast<HBFile*>(file)) != kAssociated) return;
    fSlot.S_SetupRootId(file);
}

int32_t HBPosition::Associate(HBFile* file)
{
    if (file == nullptr || !file->IsOpen() || !file->IsLayoutEstablished() || HBEngine::sEngine == nullptr)
        return Disassociate();
    if (fLocalId == DAVISlot::kNoLocalId) {
        DAVISlot::InitDAVISlot(&fSlot, file);
        fLocalId = fSlot.GetLocalId();
    } else {
        fSlot.MoveLocalId(file);
    }
    fState = kAssociated;
    return fState;
}

int32_t HBPosition::Disassociate()
{
    fLocalId = DAVISlot::kNoLocalId;
    fState = kNotAssociated;
    return fState;
}

HBFile* HBPosition::GetFilePtr() const
{
    return fLocalId == DAVISlot::kNoLocalId ? nullptr : fSlot.fPos.fFile;
}

HBPosition& HBPosition::operator=(const HBPosition& position)
{
    if (this == &position) return *this;
    if (position.fState != kAssociated || Associate(position.GetFilePtr()) != kAssociated) {
        Disassociate();
        return *this;
    }
    fSlot = position.fSlot;
    return *this;
}

void HBPosition::SetAnchor(const HBPosition& position)
{
    if (!position.IsValid(true) || Associate(position.GetFilePtr()) != kAssociated) return;
    Access().SetPtr(const_cast<DAVISlot&>(position.fSlot), fSlot);
}

bool HBPosition::SetAnchor(const HBPosition& position, const HBAbstractKey& key)
{
    if (key.IsEmpty()) {
        *this = position;
        return false;
    }
    if (!position.IsValid(true)) {
        if (this != &position) Invalidate();
        return false;
    }
    if (Associate(position.GetFilePtr()) != kAssociated) return false;
    SlotAccess access = Access();
    if (access.IsTreeSide()) {
        // Looked up first and made only when no node is there; the tree has no single step
        // for both.
        std::lock_guard<std::mutex> gate(AnchorGate(GetFilePtr()));
        DAVISlot from(position.fSlot);
        if (access.GetPtr(from, key, fSlot)) return false;
        if (from.IsAnchorKnown() && access.PutPtr(from, key, fSlot)) return true;
        Invalidate();
        return false;
    }
    bool anchored = false;
    const bool created = const_cast<DAVISlot&>(position.fSlot).S_SetToKeyPtr(key, fLocalId, false, &anchored);
    if (!anchored) Invalidate();
    return created;
}

unsigned HBPosition::GetAnchor(const HBPosition& position, const HBAbstractKey& key)
{
    if (key.IsEmpty()) {
        if (this != &position) *this = position;
        return IsValid(false) ? 1 : 0;
    }
    if (!position.IsValid(true) || Associate(position.GetFilePtr()) != kAssociated) {
        if (this != &position) Invalidate();
        return 0;
    }
    if (Access().GetPtr(const_cast<DAVISlot&>(position.fSlot), key, fSlot)) return 1;
    if (this != &position) Invalidate();
    return 0;
}

void HBPosition::PutAnchor(const HBPosition& position, const HBAbstractKey& key)
{
    if (this != &position) *this = position;
    if (!IsValid(true)) return;
    SlotAccess access = Access();
    if (key.IsEmpty()) {
        access.DeleteBelow(fSlot);
        return;
    }
    if (!access.PutPtr(fSlot, key, fSlot)) Invalidate();
}

bool HBPosition::HoistAnchor()
{
    return IsValid(true) && Access().Hoist(fSlot);
}

void HBPosition::GetAnchorPath(HBAbstractKey& key) const
{
    if (fState != kAssociated) {
        key.Clear();
        return;
    }
    key = fSlot.fPos.fAnchorPath;
}

bool HBPosition::SameAnchor(const HBPosition& position) const
{
    return GetFilePtr() == position.GetFilePtr() && IsValid(true) &&
           fSlot.fPos.fAnchorPath == position.fSlot.fPos.fAnchorPath;
}

bool HBPosition::IsValid(bool cheap) const
{
    if (fState != kAssociated || !DAVISlot::IsLocalIdValid(fLocalId)) return false;
    return cheap || Access().IsValid(const_cast<DAVISlot&>(fSlot));
}

void HBPosition::Invalidate()
{
    DAVISlot::InvalidateLocalID(fLocalId);
}

// ---------------------------------------------------------------------------------------------
// Reading

unsigned HBPosition::Get(const HBAbstractKey& key)
{
    if (!IsValid(true)) return kAbsent;
    NullBlobProxy nothing;
    bool isValue = false;
    if (!Access().Get(fSlot, key, nothing, &isValue)) return kAbsent;
    return isValue ? kValue : kNode;
}

unsigned HBPosition::Get(const HBAbstractKey& key, BlobProxy& out, bool raw)
{
    if (!IsValid(true)) return kAbsent;
    bool isValue = false;
    if (!Access().Get(fSlot, key, out, &isValue)) return kAbsent;
    if (isValue) return kValue;
    if (!raw && !ReadChunked(key, out)) return kAbsent;
    return kNode;
}

bool HBPosition::IsLongValueHeader(unsigned length)
{
    return length == 4 || length == 8 || length == 12;
}

void HBPosition::ReportDamagedValue(HBFile* file, uint64_t expected, uint64_t found)
{
    if (file == nullptr) return;
    Thread::DebugLine(Debug::kAlwaysPrint, "***Long value damaged: header says " + std::to_string(expected) +
                                               " bytes, chunks hold " + std::to_string(found));
    // A value cut short is page damage: the file closes as it does for a page it cannot trust.
    file->ForceClose(Error(kHBErrDamaged));
}

bool HBPosition::ReadChunked(const HBAbstractKey& key, BlobProxy& out)
{
    HBPosition node;
    if (node.GetAnchor(*this, key) != 1) return true;
    SlotAccess access = node.Access();
    unsigned char header[12] = {};
    BlobProxy headerProxy(header, sizeof header);
    bool isValue = false;
    unsigned headerLength = 0;
    const bool haveTotal = access.Get(node.fSlot, BeginKey(), headerProxy, &isValue, &headerLength) &&
                           isValue && headerLength >= 4;
    // Only a header of a long value's own sizes promises chunks; other nodes are read as found.
    const bool checked = haveTotal && IsLongValueHeader(headerLength);
    const uint32_t total = haveTotal ? ReadBig32(header) : 0;
    if (haveTotal && total > 0) {
        uint64_t reserve = total;
        if (total > kTrustedReservation) {
            // The header is only a claim: reserve no more than the chunks hold.
            DAVISlot probe(node.fSlot);
            NullBlobProxy nothing;
            HBKey<255> chunk;
            uint64_t present = 0;
            unsigned length = 0;
            while (present < total && access.Next(probe, chunk, nothing, &isValue, &length) && isValue)
                present += length;
            reserve = std::min<uint64_t>(total, present);
        }
        out.Reserve(static_cast<unsigned>(reserve));
    }
    // The chunks follow KBegin in key order; a node or the end stops the run. A header caps
    // what is taken, so chunks left over from a longer value are never appended. Chunks are
    // numbered 1, 2, ... without a gap: a missing one is damage, never a hole of zeros.
    const uint64_t limit = haveTotal ? total : UINT64_MAX;
    uint64_t appended = 0;
    std::vector<unsigned char> chunkBytes;
    HBKey<255> chunk;
    HBKey<9> expected(KBegin);
    bool inOrder = true;
    while (appended < limit) {
        chunkBytes.clear();
        VectorProxy<unsigned char> proxy(chunkBytes);
        unsigned length = 0;
        if (!access.Next(node.fSlot, chunk, proxy, &isValue, &length) || !isValue) break;
        expected.IncrementSerialKey(1);
        if (checked && !(chunk == expected)) {
            inOrder = false;
            break;
        }
        const unsigned take = static_cast<unsigned>(std::min<uint64_t>(chunkBytes.size(), limit - appended));
        if (take > 0 && !out.Write(chunkBytes.data(), take)) return true;
        appended += take;
    }
    if (!checked || (inOrder && appended == limit)) return true;
    if (!IsValid(true) || GetFilePtr() == nullptr || !GetFilePtr()->IsOpen()) return false;
    ReportDamagedValue(GetFilePtr(), limit, appended);
    return false;
}

unsigned HBPosition::Get(const HBAbstractKey& key, void* buffer, unsigned& size, unsigned room)
{
    BlobProxy proxy(buffer, room);
    const unsigned answer = Get(key, proxy, false);
    size = answer == kAbsent ? 0 : proxy.GetPosition();
    if (buffer != nullptr && size < room) std::memset(static_cast<char*>(buffer) + size, 0, room - size);
    return answer;
}

unsigned HBPosition::Get(const HBAbstractKey& key, HBAbstractKey& out, unsigned short room)
{
    out.Clear();
    const unsigned capacity = std::min<unsigned>(room == 0 ? 256 : room, out.Capacity() + 1);
    PStringProxy proxy(out.Bytes(), false, static_cast<unsigned short>(capacity));
    return Get(key, proxy, false);
}

unsigned HBPosition::GetValue(const HBAbstractKey& key, std::string& bytes, uint32_t* characters,
                              uint32_t* kind)
{
    bytes.clear();
    StringProxy<char> proxy(bytes);
    const unsigned answer = Get(key, proxy, false);
    uint32_t count = static_cast<uint32_t>(bytes.size());
    uint32_t textKind = kSimpleTextKind;
    if (answer == kNode) {
        textKind = 0;
        HBPosition node;
        unsigned char header[12] = {};
        BlobProxy headerProxy(header, sizeof header);
        bool isValue = false;
        if (node.GetAnchor(*this, key) == 1 &&
            node.Access().Get(node.fSlot, BeginKey(), headerProxy, &isValue) && isValue) {
            if (ReadBig32(header + 4) != 0) count = ReadBig32(header + 4);
            textKind = ReadBig32(header + 8);
        }
    }
    if (characters != nullptr) *characters = count;
    if (kind != nullptr) *kind = textKind;
    return answer;
}

bool HBPosition::SerializeNode(unsigned char* bytes, unsigned* used, unsigned room, short& depth)
{
    if (bytes == nullptr || used == nullptr || !IsValid(true)) return false;
    HBPlusTree* tree = Tree();
    if (tree == nullptr) return DAVISlot::S_SlotPack(bytes, used, room, &depth, this);
    return tree->SerializeNode(fSlot.fPos, bytes, used, room, depth);
}

unsigned HBPosition::Get(const HBAbstractKey& key, unistring& out)
{
    out.clear();
    std::string bytes;
    uint32_t characters = 0;
    if (GetValue(key, bytes, &characters) == kAbsent) return 0;
    SCSUExpandToUnistring expander(out);
    expander.SetSizeExpected(characters);
    const bool ok =
        expander.NextBytes(bytes.data(), static_cast<unsigned>(bytes.size())) && expander.Finish();
    if (!ok) {
        out.clear();
        return 0;
    }
    return 1;
}

bool HBPosition::GetSwapped(const HBAbstractKey& key, bool& out)
{
    unsigned char byte = 0;
    unsigned size = 0;
    if (Get(key, &byte, size, 1) != kValue || size < 1) return false;
    out = byte != 0;
    return true;
}

bool HBPosition::GetSwapped(const HBAbstractKey& key, uint32_t& out)
{
    if (!IsValid(true)) return false;
    unsigned char bytes[4] = {};
    BlobProxy proxy(bytes, sizeof bytes);
    bool isValue = false;
    unsigned length = 0;
    if (!Access().Get(fSlot, key, proxy, &isValue, &length) || !isValue || length != 4) return false;
    out = ReadBig32(bytes);
    return true;
}

void HBPosition::GetBegin()
{
    if (IsValid(true)) Access().Begin(fSlot);
}

void HBPosition::GetEnd()
{
    if (IsValid(true)) Access().End(fSlot);
}

unsigned HBPosition::GetNext(HBAbstractKey& key, BlobProxy& value)
{
    if (!IsValid(true)) return kAbsent;
    bool isValue = false;
    if (!Access().Next(fSlot, key, value, &isValue)) return kAbsent;
    return isValue ? kValue : kNode;
}

unsigned HBPosition::GetPrev(HBAbstractKey& key, BlobProxy& value)
{
    if (!IsValid(true)) return kAbsent;
    bool isValue = false;
    if (!Access().Prev(fSlot, key, value, &isValue)) return kAbsent;
    return isValue ? kValue : kNode;
}

unsigned HBPosition::GetNext(HBAbstractKey& key, void* buffer, unsigned& size, unsigned room)
{
    if (room == 0) room = 4096;
    BlobProxy proxy(buffer, room);
    const unsigned answer = GetNext(key, proxy);
    size = answer == kAbsent ? 0 : proxy.GetPosition();
    if (buffer != nullptr && size < room) std::memset(static_cast<char*>(buffer) + size, 0, room - size);
    return answer;
}

bool HBPosition::GetNextSwapped(HBAbstractKey& key, uint32_t& value)
{
    if (!IsValid(true)) return false;
    unsigned char bytes[4] = {};
    BlobProxy proxy(bytes, sizeof bytes);
    bool isValue = false;
    unsigned length = 0;
    if (!Access().Next(fSlot, key, proxy, &isValue, &length) || !isValue || length != 4) return false;
    value = ReadBig32(bytes);
    return true;
}

unsigned HBPosition::GetNext(HBAbstractKey& key, HBAbstractKey& value, unsigned short room)
{
    value.Clear();
    const unsigned capacity = std::min<unsigned>(room == 0 ? 256 : room, value.Capacity() + 1);
    PStringProxy proxy(value.Bytes(), false, static_cast<unsigned short>(capacity));
    return GetNext(key, proxy);
}

unsigned HBPosition::GetPrev(HBAbstractKey& key, HBAbstractKey& value, unsigned short room)
{
    value.Clear();
    const unsigned capacity = std::min<unsigned>(room == 0 ? 256 : room, value.Capacity() + 1);
    PStringProxy proxy(value.Bytes(), false, static_cast<unsigned short>(capacity));
    return GetPrev(key, proxy);
}

// ---------------------------------------------------------------------------------------------
// Writing

namespace {

// Stores a chunked value at key below owner: the node is made (or kept), chunks 1, 2, ... are
// written from source, the header goes to KBegin, and every child after the last chunk (left
// from a longer value stored before) is removed.
void WriteChunkedNode(HBPosition& owner, const HBAbstractKey& key, const ChunkSource& source,
                      const std::function<unsigned(unsigned char*, uint32_t)>& header)
{
    HBPosition node;
    node.SetAnchor(owner, key);
    if (!node.IsValid(true)) return;
    DAVISlot& slot = node.GetSlot();
    SlotAccess access(false);
    HBKey<9> chunk(KBegin);
    uint32_t written = 0;
    unsigned char bytes[HBPosition::kChunkSize];
    for (;;) {
        const unsigned n = source(bytes, sizeof bytes);
        if (n == 0) break;
        chunk.IncrementSerialKey(1);
        BlobProxy proxy(bytes, n);
        if (!access.Put(slot, chunk, static_cast<unsigned short>(n), proxy)) break;
        written += n;
    }
    unsigned char record[12] = {};
    const unsigned length = header(record, written);
    BlobProxy headerProxy(record, length);
    access.Put(slot, BeginKey(), static_cast<unsigned short>(length), headerProxy);

    // Remove whatever follows the last chunk.
    NullBlobProxy nothing;
    HBKey<255> after;
    for (unsigned guard = 0; guard < 1000000; ++guard) {
        DAVISlot probe(slot);
        access.Get(probe,
                   chunk.GetSerialKeyValue() == 0 ? static_cast<const HBAbstractKey&>(BeginKey()) : chunk,
                   nothing, nullptr);
        if (!access.Next(probe, after, nothing, nullptr)) break;
        if (!access.Delete(slot, after)) break;
    }
}

} // namespace

void HBPosition::Put(const HBAbstractKey& key, BlobProxy& in, bool nodeForm, unsigned maxLength)
{
    const unsigned available = in.GetSize() > in.GetPosition() ? in.GetSize() - in.GetPosition() : 0;
    const unsigned n = std::min(maxLength, available);
    if (fState != kAssociated) return;
    if (n > kMaxPlainValue || nodeForm) {
        if (GetFilePtr() == nullptr) return;
        unsigned left = n;
        WriteChunkedNode(
            *this, key,
            [&](unsigned char* out, unsigned room) {
                unsigned count = std::min(left, room);
                in.Read(out, count);
                left -= count;
                return count;
            },
            [&](unsigned char* record, uint32_t written) {
                WriteBig32(record, written);
                return 4u;
            });
        return;
    }
    if (IsValid(true)) Access().Put(fSlot, key, static_cast<unsigned short>(n), in);
}

void HBPosition::Put(const HBAbstractKey& key, const void* bytes, unsigned n)
{
    BlobProxy proxy(const_cast<void*>(bytes), n);
    Put(key, proxy, false, UINT_MAX);
}

void HBPosition::Put(const HBAbstractKey& key, const HBAbstractKey& value)
{
    Put(key, value.Bytes() + 1, value.Length());
}

void HBPosition::PutSwapped(const HBAbstractKey& key, bool value)
{
    const unsigned char byte = value ? 1 : 0;
    Put(key, &byte, 1);
}

void HBPosition::PutStreamValue(const HBAbstractKey& key, const void* bytes, size_t n, uint32_t characters,
                                uint32_t kind)
{
    if (fState != kAssociated || n > UINT32_MAX) return;
    if (n <= kMaxPlainValue && (characters == 0 || (kind == kSimpleTextKind && characters == n))) {
        BlobProxy proxy(const_cast<void*>(bytes), static_cast<unsigned>(n));
        if (IsValid(true)) Access().Put(fSlot, key, static_cast<unsigned short>(n), proxy);
        return;
    }
    const unsigned char* from = static_cast<const unsigned char*>(bytes);
    size_t offset = 0;
    WriteChunkedNode(
        *this, key,
        [&](unsigned char* out, unsigned room) {
            const unsigned count = static_cast<unsigned>(std::min<size_t>(room, n - offset));
            if (count > 0) std::memcpy(out, from + offset, count);
            offset += count;
            return count;
        },
        [&](unsigned char* record, uint32_t written) {
            WriteBig32(record, written);
            if (characters == 0) return 4u;
            if (characters != written) {
                WriteBig32(record + 4, characters);
                if (kind == 0) return 8u;
                WriteBig32(record + 8, kind);
                return 12u;
            }
            if (kind == 0) return 4u;
            WriteBig32(record + 4, characters);
            WriteBig32(record + 8, kind);
            return 12u;
        });
}

void HBPosition::Put(const HBAbstractKey& key, const unistring& text)
{
    std::string bytes;
    SCSUCompressFromUnistring compressor(text);
    char block[4096];
    unsigned produced = 0;
    bool more = true;
    while (more) {
        more = compressor.NextBytes(block, sizeof block, produced);
        bytes.append(block, produced);
    }
    const bool simple = !compressor.GetError() && !compressor.HasComplexUnits();
    PutStreamValue(key, bytes.data(), bytes.size(), static_cast<uint32_t>(text.size()),
                   simple ? kSimpleTextKind : 0);
}

void HBPosition::Put(const HBAbstractKey& key, const ByteBuffer& buffer)
{
    const unsigned size = buffer.GetDataSize();
    if (size <= kMaxPlainValue) {
        char bytes[kMaxPlainValue];
        if (size > 0 && buffer.Get(bytes, 0, size)) return;
        Put(key, bytes, size);
        return;
    }
    // Read slice by slice, so that a buffer over a stream is never loaded whole. Large ones
    // show their progress.
    std::unique_ptr<Task> task;
    if (size >= kProgressAbove) {
        task = std::make_unique<Task>(kStoreProgressKind, Task::kMode_NotCancellable, 0, size);
        task->Begin();
    }
    unsigned offset = 0;
    WriteChunkedNode(
        *this, key,
        [&](unsigned char* out, unsigned room) {
            const unsigned count = std::min(room, size - offset);
            if (count == 0 || buffer.Get(reinterpret_cast<char*>(out), offset, count)) return 0u;
            offset += count;
            if (task) task->Continue(offset);
            return count;
        },
        [&](unsigned char* record, uint32_t written) {
            WriteBig32(record, written);
            return 4u;
        });
    if (task) task->End();
}

namespace {

// Changes of the tree are reported only while the engine traces operations (a diagnostic aid).
void TraceChange(int32_t operation, const HBPosition* position, const HBAbstractKey& key)
{
    if (HBEngine::sEngine != nullptr && HBEngine::sEngine->IsOperationTracing())
        (void)HBOpTracer::Instance()->Trace(operation, position, key);
}

} // namespace

void HBPosition::PutNode(const HBAbstractKey& key)
{
    if (!IsValid(true)) return;
    TraceChange(2, this, key);
    Access().PutHierarchy(fSlot, key);
}

void HBPosition::PutNodeIfMissing(const HBAbstractKey& key)
{
    if (Get(key) == kAbsent) PutNode(key);
}

bool HBPosition::Delete(const HBAbstractKey& key)
{
    if (!IsValid(true)) return false;
    TraceChange(1, this, key);
    return Access().Delete(fSlot, key);
}

bool HBPosition::DeleteBelow()
{
    if (!IsValid(true)) return false;
    TraceChange(1, this, HBKey<2>());
    return Access().DeleteBelow(fSlot);
}

void HBPosition::Transform(const HBAbstractKey& key, HBTransformer& transformer)
{
    if (IsValid(true)) Access().Transform(fSlot, key, transformer);
}

bool HBPosition::CopyFrom(const HBPosition& source, const HBAbstractKey& sourceKey,
                          const HBAbstractKey& destinationKey, int mode, Task* task)
{
    if (fState != kAssociated || source.fState != kAssociated) return false;
    if (this == &source && sourceKey == destinationKey) return true;
    HBPosition copy(source);
    const bool copied = DAVISlot::S_MakeCopy(copy.fLocalId, sourceKey, fLocalId, destinationKey, mode, task);
    if (copied) TraceChange(0, this, destinationKey);
    return copied;
}

bool HBPosition::CopyFromAnchor(const HBPosition& source, int mode)
{
    HBPosition from(source), to(*this);
    if (!from.HoistAnchor() || !to.HoistAnchor()) return false;
    const HBKey<2> none;
    return to.CopyFrom(from, none, none, mode, nullptr);
}

// ---------------------------------------------------------------------------------------------
// Temporary positions

HBTempPosition::HBTempPosition()
{
    CreateNode(HBEngine::sEngine != nullptr ? HBEngine::sEngine->GetScratchFile() : nullptr);
}

HBTempPosition::HBTempPosition(HBFile* file)
{
    if (file == nullptr && HBEngine::sEngine != nullptr) file = HBEngine::sEngine->GetScratchFile();
    CreateNode(file);
}

HBTempPosition::~HBTempPosition()
{
    RemoveNode();
}

void HBTempPosition::CreateNode(HBFile* file)
{
    if (file == nullptr || !file->IsOpen()) return;
    RemoveNode();
    SetAnchorToRoot(file);
    if (!IsValid(true)) return;
    SetAnchor(*this, HBKey<3>(KTemp));
    HBFile::TempKey key;
    for (unsigned attempt = 0; attempt < 100000; ++attempt) {
        file->GetNextTempKey(key);
        if (key.IsEmpty() || key.Length() > fTempKey.Capacity()) continue;
        if (Get(key) == kAbsent) break;
    }
    // Two threads may draw keys in between: the node is made only when it is new.
    if (!SetAnchor(*this, key) && !IsValid(true)) return;
    fTempKey = key;
}

void HBTempPosition::RemoveNode()
{
    if (fState != kAssociated || fTempKey.IsEmpty()) return;
    HBPosition root(GetFilePtr());
    HBKey<255> path(KTemp);
    path.Append(fTempKey);
    root.Delete(path);
    fTempKey.Clear();
}

int32_t HBTempPosition::Disassociate()
{
    RemoveNode();
    return HBPosition::Disassociate();
}

// ---------------------------------------------------------------------------------------------
// Key stacks

HBKeyStack::HBKeyStack(const HBPosition& position, const HBAbstractKey& key)
    : fPosition(position), fStackNode(key)
{
    Clear();
}

HBKeyStack::~HBKeyStack()
{
    fPosition.Delete(fStackNode);
}

void HBKeyStack::Clear()
{
    fCount = 0;
    fCached = 0;
    fHead = 0;
    fSpillKey.SetSerialKeyValue(1);
    fPosition.PutNode(fStackNode);
}

void HBKeyStack::Push(const HBAbstractKey& key)
{
    if (fCached == static_cast<int16_t>(kRing)) Flush(4);
    ++fCount;
    ++fCached;
    fRing[fHead] = key;
    fHead = static_cast<uint16_t>((fHead + 1) % kRing);
}

void HBKeyStack::Flush(unsigned n)
{
    HBPosition node;
    node.SetAnchor(fPosition, fStackNode);
    if (!node.IsValid(true)) return;
    while (fCached > 0 && n > 0) {
        const unsigned oldest = (fHead + kRing - static_cast<unsigned>(fCached)) % kRing;
        node.Put(fSpillKey, fRing[oldest]);
        fSpillKey.IncrementSerialKey(1);
        --fCached;
        --n;
    }
}

bool HBKeyStack::Pop(HBAbstractKey& out)
{
    if (fCount == 0) return false;
    if (fCached == 0) LoadCache();
    if (fCached == 0) return false;
    --fCount;
    --fCached;
    fHead = static_cast<uint16_t>((fHead + kRing - 1) % kRing);
    out = fRing[fHead];
    return true;
}

void HBKeyStack::LoadCache()
{
    HBPosition node;
    node.SetAnchor(fPosition, fStackNode);
    const unsigned n = std::min<uint32_t>(fCount, 4);
    fHead = static_cast<uint16_t>(n);
    for (unsigned slot = n; slot-- > 0;) {
        fSpillKey.DecrementSerialKey(1);
        node.Get(fSpillKey, fRing[slot], 256);
        node.Delete(fSpillKey);
        ++fCached;
    }
}

} // namespace Vireo
