// DBBitmap: one block of a record-id list, the ids base to base + 3,967 (base a multiple of
// 3,968) as 124 32-bit words. The words are kept in memory exactly as stored, big-endian: the id
// at offset d of the block is bit d mod 32 of word d div 32, that is bit d mod 8 of byte
// (d div 8) xor 3. Set operations and counts work on the bytes as they are (bitwise operations
// and population counts do not depend on the byte order); only the scans convert words.
//
// Stored form below a list's node (see Store): one entry per run of words, its key the serial
// key of the run's first id (a multiple of 32 above the base) and its value the run's words; a
// run of one word with one bit is the bare key of that id with an empty value. Holes (zero words
// at the block's start or end, or at least 4 zero words inside) split runs. A reader accepts any
// mix of these forms.
//
// Thread-safety: a block belongs to its list or iterator and is used under its owner's lock; the
// loaded flag is atomic so that a list may mark its iterators' blocks not loaded.
#pragma once

#include "Vireo/DBEngine/Query/DBRow.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace Vireo {

class HBPosition;

class DBBitmap
{
public:
    static constexpr unsigned kWords = 124;
    static constexpr unsigned kBytes = kWords * 4;
    static constexpr RecordId kBlockIds = kWords * 32; // 3,968
    // The shortest stretch of zero words inside a block that splits a stored run.
    static constexpr unsigned kMinInnerHole = 4;

    DBBitmap() = default;
    DBBitmap(const DBBitmap& other) { *this = other; }
    DBBitmap& operator=(const DBBitmap& other);

    static RecordId BaseOf(RecordId id) noexcept { return id - id % kBlockIds; }

    // Reads the block that holds id from the entries below the position's anchor. True when
    // any entry was found (the block is then loaded and clean); false leaves it empty.
    bool Load(HBPosition& position, RecordId id);
    // Writes the block's runs below the anchor, replacing every entry of its range; fresh says
    // that the range holds no entry yet (nothing to delete).
    void Store(HBPosition& position, bool fresh = false);
    // Reads, in one pass, the blocks that have entries from the block of from on, at most max of
    // them, into out (each loaded and clean). Answers whether more may follow; next is then
    // where the following read starts.
    static bool LoadRun(HBPosition& position, RecordId from, size_t max, std::vector<DBBitmap>& out,
                        RecordId& next);

    // Set, Clr and Test of an id outside the block (or KEnd) do nothing and answer false.
    bool Set(RecordId id);
    bool Clr(RecordId id);
    bool Test(RecordId id) const;
    int64_t GetCount() const;
    // The number of ids up to and including the row's id, when it lies in the block; sets the
    // row's offset to that number when the id is set (else 0). Answers whether it is set.
    bool GetRowOffset(DBRow& row) const;
    // This := this AND/OR/AND NOT other (other of the same range); with count, the number of
    // ids removed (And, Diff) or added (Or), else 0.
    int64_t And(const DBBitmap& other, bool count);
    int64_t Or(const DBBitmap& other, bool count);
    int64_t Diff(const DBBitmap& other, bool count);
    // This := other AND NOT this; the number of ids in the result.
    int64_t Invert(const DBBitmap& other);
    // Scans from the cursors: the next (previous) set bit; id becomes it and the cursors stay on
    // it. False when the block has none left.
    bool NextRid(RecordId& id);
    bool PrevRid(RecordId& id);
    // Cursors at id (offset 3,968 for KEnd or an id past the block).
    void GotoRid(RecordId id);
    void SetCursors(int16_t word, int16_t bit) noexcept { fWord = word, fBit = bit; }
    // Sets the bits from id up to the block's end or until n ids are used; id moves to the next
    // block's base and n drops by the ids covered. With count, answers the bits newly set.
    int64_t SetBits(RecordId& id, long long& n, bool count);
    // The next hole at or after word start: its first word and length; start 124 when none.
    void FindHole(unsigned short& start, unsigned short& length) const;
    // out := the base of the block before the one holding id; false for block 0.
    static bool GetPrevLoadKey(RecordId id, RecordId& out);
    // The number of set bits at or below id (all of them for an id past the block).
    int64_t CountThrough(RecordId id) const;
    // The id of the n-th set bit (1-based) of the block; kRidEnd when it has fewer.
    RecordId Select(int64_t n) const;
    // The id of the first (last) set bit; kRidEnd when empty.
    RecordId First() const;
    RecordId Last() const;

    void Clear() noexcept;
    // A fresh empty block for the range of id, not loaded.
    void Reset(RecordId id) noexcept;
    bool IsEmpty() const noexcept;
    bool HasMoreThanOne() const noexcept;

    RecordId GetLow() const noexcept { return fBase; }
    RecordId GetHigh() const noexcept { return fBase + kBlockIds - 1; }
    bool Covers(RecordId id) const noexcept { return id != kRidEnd && id >= fBase && id - fBase < kBlockIds; }
    bool IsLoaded() const noexcept { return fLoaded.load(std::memory_order_acquire); }
    bool SetLoaded(bool loaded) noexcept { return fLoaded.exchange(loaded, std::memory_order_acq_rel); }
    bool IsModified() const noexcept { return fModified; }
    void SetModified(bool modified) noexcept { fModified = modified; }
    bool IsLastBlock() const noexcept { return fLastBlock; }
    void SetLastBlock(bool last) noexcept { fLastBlock = last; }
    const unsigned char* Bytes() const noexcept { return reinterpret_cast<const unsigned char*>(fBits); }
    unsigned char* Bytes() noexcept { return reinterpret_cast<unsigned char*>(fBits); }
    // Word i in host order.
    uint32_t Word(unsigned i) const noexcept;

private:
    RecordId fBase = 0;
    alignas(16) uint64_t fBits[kWords / 2] = {};
    std::atomic<bool> fLoaded{false};
    bool fModified = false;
    bool fLastBlock = false;
    int16_t fWord = 0;
    int16_t fBit = 0;
};

} // namespace Vireo
