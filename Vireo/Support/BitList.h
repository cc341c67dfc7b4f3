// BitList: a sparse set of unsigned 32-bit numbers (record ids, hash positions) kept as sorted
// chunks of 8,192 bits, with ordered iteration and a raw stored form of 1,036 little-endian
// bytes per chunk. BitChunk is one such chunk.
//
// Thread-safety: none. A list belongs to one thread at a time; even the iterating reads
// (GetNext, GetPrev, ...) move the chunks' cursors.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace Vireo {

class BitChunk
{
public:
    static constexpr uint32_t kBits = 8192;
    static constexpr uint32_t kWords = kBits / 32;
    static constexpr int kStoredSize = 1036;

    explicit BitChunk(uint32_t base = 0) noexcept { Reset(base); }
    void Reset(uint32_t base) noexcept;

    uint32_t GetBase() const noexcept { return fBase; }
    int32_t GetCount() const noexcept { return fCount; }
    bool Holds(uint32_t n) const noexcept { return n >= fBase && n - fBase < kBits; }
    bool IsSet(uint32_t n) const noexcept
    {
        const uint32_t i = n - fBase;
        return (fBits[i >> 5] >> (i & 31)) & 1u;
    }
    // Both return whether the bit changed.
    bool Set(uint32_t n) noexcept;
    bool Clear(uint32_t n) noexcept;

    // The next set bit strictly after the cursor (a bit index of -1 is the start of its word),
    // or the previous one strictly before it (32 is the end of its word); the cursor is left
    // on the bit found. False when there is none.
    bool NextFromCursor(uint32_t& n) noexcept;
    bool PrevFromCursor(uint32_t& n) noexcept;
    void SetCursor(int16_t word, int16_t bit) noexcept
    {
        fCursorWord = word;
        fCursorBit = bit;
    }

    bool SameBits(const BitChunk& other) const noexcept;
    void Write(unsigned char* out) const noexcept;
    // Reads the stored form: the count is recounted from the bits and the cursor reset,
    // since neither can be trusted.
    void Read(const unsigned char* in) noexcept;
    void OrWith(const BitChunk& other) noexcept;
    const uint32_t* Words() const noexcept { return fBits; }

private:
    void Recount() noexcept;

    uint32_t fBase;
    int32_t fCount;
    uint32_t fBits[kWords];
    int16_t fCursorWord;
    int16_t fCursorBit;
};

class BitList
{
public:
    BitList() = default;
    // Rebuilds the chunks of a stored form: length / 1,036 chunks in stored order, a partial
    // chunk at the end ignored; null bytes or a length below one chunk give an empty list.
    BitList(const unsigned char* bytes, int length);
    BitList(const BitList& other);
    BitList& operator=(const BitList& other);
    BitList(BitList&&) noexcept = default;
    BitList& operator=(BitList&&) noexcept = default;
    ~BitList();

    bool Add(unsigned n);
    bool Remove(unsigned n);
    bool IsSet(unsigned n) const;
    unsigned GetCount() const;
    void Clear();
    bool operator==(const BitList& other) const;
    bool operator!=(const BitList& other) const { return !(*this == other); }

    bool GetBegin(unsigned& n);
    bool GetEnd(unsigned& n);
    bool GetNext(unsigned from, unsigned& n);
    bool GetPrev(unsigned from, unsigned& n);

    // Every chunk's 1,036 bytes in order, allocated with new[] (the caller deletes them); null
    // with length 0 for an empty list.
    unsigned char* Serialize(int& length) const;

    size_t GetChunkCount() const noexcept { return fChunks.size(); }
    const BitChunk* GetChunk(size_t i) const noexcept { return fChunks[i].get(); }

private:
    // Binary search: the index of the chunk holding n, or where it would be inserted.
    size_t FindChunk(unsigned n, bool& found) const;
    BitChunk* FindOrCreateChunk(unsigned n);

    std::vector<std::unique_ptr<BitChunk>> fChunks;
    std::unique_ptr<BitChunk> fSpare;
};

} // namespace Vireo
