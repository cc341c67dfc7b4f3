#include "Vireo/Support/BitList.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace Vireo {

namespace {

void PutLE32(unsigned char* p, uint32_t v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

uint32_t GetLE32(const unsigned char* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void PutLE16(unsigned char* p, uint16_t v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}

constexpr uint32_t kChunkMask = ~(BitChunk::kBits - 1);

} // namespace

// ---------------------------------------------------------------------------------------------
// BitChunk

void BitChunk::Reset(uint32_t base) noexcept
{
    fBase = base;
    fCount = 0;
    std::memset(fBits, 0, sizeof(fBits));
    fCursorWord = 0;
    fCursorBit = -1;
}

bool BitChunk::Set(uint32_t n) noexcept
{
    const uint32_t i = n - fBase;
    const uint32_t mask = 1u << (i & 31);
    if (fBits[i >> 5] & mask) return false;
    fBits[i >> 5] |= mask;
    ++fCount;
    return true;
}

bool BitChunk::Clear(uint32_t n) noexcept
{
    const uint32_t i = n - fBase;
    const uint32_t mask = 1u << (i & 31);
    if (!(fBits[i >> 5] & mask)) return false;
    fBits[i >> 5] &= ~mask;
    --fCount;
    return true;
}

bool BitChunk::NextFromCursor(uint32_t& n) noexcept
{
    int word = fCursorWord;
    int bit = fCursorBit;
    if (word < 0) {
        word = 0;
        bit = -1;
    }
    for (; word < static_cast<int>(kWords); ++word, bit = -1) {
        if (bit >= 31) continue;
        const uint32_t rest = bit < 0 ? fBits[word] : fBits[word] & (~0u << (bit + 1));
        if (rest != 0) {
            fCursorWord = static_cast<int16_t>(word);
            fCursorBit = static_cast<int16_t>(std::countr_zero(rest));
            n = fBase + static_cast<uint32_t>(word) * 32 + static_cast<uint32_t>(fCursorBit);
            return true;
        }
    }
    return false;
}

bool BitChunk::PrevFromCursor(uint32_t& n) noexcept
{
    int word = fCursorWord;
    int bit = fCursorBit;
    if (word >= static_cast<int>(kWords)) {
        word = kWords - 1;
        bit = 32;
    }
    for (; word >= 0; --word, bit = 32) {
        if (bit <= 0) continue;
        const uint32_t rest = bit >= 32 ? fBits[word] : fBits[word] & ((1u << bit) - 1);
        if (rest != 0) {
            fCursorWord = static_cast<int16_t>(word);
            fCursorBit = static_cast<int16_t>(31 - std::countl_zero(rest));
            n = fBase + static_cast<uint32_t>(word) * 32 + static_cast<uint32_t>(fCursorBit);
            return true;
        }
    }
    return false;
}

bool BitChunk::SameBits(const BitChunk& other) const noexcept
{
    return fBase == other.fBase && std::memcmp(fBits, other.fBits, sizeof(fBits)) == 0;
}

void BitChunk::Write(unsigned char* out) const noexcept
{
    PutLE32(out, fBase);
    PutLE32(out + 4, static_cast<uint32_t>(fCount));
    for (uint32_t w = 0; w < kWords; ++w)
        PutLE32(out + 8 + 4 * w, fBits[w]);
    PutLE16(out + 8 + 4 * kWords, static_cast<uint16_t>(fCursorWord));
    PutLE16(out + 10 + 4 * kWords, static_cast<uint16_t>(fCursorBit));
}

void BitChunk::Read(const unsigned char* in) noexcept
{
    fBase = GetLE32(in);
    for (uint32_t w = 0; w < kWords; ++w)
        fBits[w] = GetLE32(in + 8 + 4 * w);
    fCursorWord = 0;
    fCursorBit = -1;
    Recount();
}

void BitChunk::OrWith(const BitChunk& other) noexcept
{
    for (uint32_t w = 0; w < kWords; ++w)
        fBits[w] |= other.fBits[w];
    Recount();
}

void BitChunk::Recount() noexcept
{
    int32_t count = 0;
    for (uint32_t w = 0; w < kWords; ++w)
        count += std::popcount(fBits[w]);
    fCount = count;
}

// ---------------------------------------------------------------------------------------------
// BitList

BitList::BitList(const unsigned char* bytes, int length)
{
    if (bytes == nullptr || length < BitChunk::kStoredSize) return;
    const int chunks = length / BitChunk::kStoredSize;
    BitChunk stored;
    for (int c = 0; c < chunks; ++c) {
        stored.Read(bytes + static_cast<size_t>(c) * BitChunk::kStoredSize);
        if (stored.GetCount() == 0) continue;
        const uint32_t base = stored.GetBase();
        if ((base & ~kChunkMask) == 0) {
            // Well-formed chunks arrive sorted and are taken as they are; out of order or
            // repeated ones are merged into their place.
            if (fChunks.empty() || fChunks.back()->GetBase() < base) {
                fChunks.push_back(std::make_unique<BitChunk>(stored));
            } else {
                BitChunk* chunk = FindOrCreateChunk(base);
                chunk->OrWith(stored);
            }
            continue;
        }
        // A base off the chunk grid: keep the numbers the bits stand for, those that fit.
        uint32_t n = 0;
        stored.SetCursor(0, -1);
        while (stored.NextFromCursor(n)) {
            if (n < base) break; // wrapped past the largest number
            Add(n);
        }
    }
    for (size_t i = 0; i < fChunks.size();) {
        if (fChunks[i]->GetCount() == 0)
            fChunks.erase(fChunks.begin() + static_cast<std::ptrdiff_t>(i));
        else
            ++i;
    }
}

BitList::BitList(const BitList& other)
{
    *this = other;
}

BitList& BitList::operator=(const BitList& other)
{
    if (this == &other) return *this;
    fChunks.clear();
    fChunks.reserve(other.fChunks.size());
    for (const auto& chunk : other.fChunks)
        fChunks.push_back(std::make_unique<BitChunk>(*chunk));
    return *this;
}

BitList::~BitList() = default;

size_t BitList::FindChunk(unsigned n, bool& found) const
{
    size_t lo = 0, hi = fChunks.size();
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        const BitChunk& chunk = *fChunks[mid];
        if (chunk.Holds(n)) {
            found = true;
            return mid;
        }
        if (chunk.GetBase() < n)
            lo = mid + 1;
        else
            hi = mid;
    }
    found = false;
    return lo;
}

BitChunk* BitList::FindOrCreateChunk(unsigned n)
{
    bool found = false;
    const size_t at = FindChunk(n, found);
    if (found) return fChunks[at].get();
    std::unique_ptr<BitChunk> chunk = fSpare ? std::move(fSpare) : std::make_unique<BitChunk>();
    chunk->Reset(n & kChunkMask);
    BitChunk* raw = chunk.get();
    fChunks.insert(fChunks.begin() + static_cast<std::ptrdiff_t>(at), std::move(chunk));
    return raw;
}

bool BitList::Add(unsigned n)
{
    return FindOrCreateChunk(n)->Set(n);
}

bool BitList::Remove(unsigned n)
{
    bool found = false;
    const size_t at = FindChunk(n, found);
    if (!found) return false;
    const bool wasSet = fChunks[at]->Clear(n);
    if (fChunks[at]->GetCount() <= 0) {
        std::unique_ptr<BitChunk> emptied = std::move(fChunks[at]);
        fChunks.erase(fChunks.begin() + static_cast<std::ptrdiff_t>(at));
        if (!fSpare) fSpare = std::move(emptied);
    }
    return wasSet;
}

bool BitList::IsSet(unsigned n) const
{
    bool found = false;
    const size_t at = FindChunk(n, found);
    return found && fChunks[at]->IsSet(n);
}

unsigned BitList::GetCount() const
{
    unsigned total = 0;
    for (const auto& chunk : fChunks)
        total += static_cast<unsigned>(chunk->GetCount());
    return total;
}

void BitList::Clear()
{
    fChunks.clear();
}

bool BitList::operator==(const BitList& other) const
{
    if (fChunks.size() != other.fChunks.size()) return false;
    for (size_t i = 0; i < fChunks.size(); ++i)
        if (!fChunks[i]->SameBits(*other.fChunks[i])) return false;
    return true;
}

bool BitList::GetBegin(unsigned& n)
{
    if (fChunks.empty()) return false;
    BitChunk& first = *fChunks.front();
    first.SetCursor(0, -1);
    return first.NextFromCursor(n);
}

bool BitList::GetEnd(unsigned& n)
{
    if (fChunks.empty()) return false;
    BitChunk& last = *fChunks.back();
    last.SetCursor(BitChunk::kWords - 1, 32);
    return last.PrevFromCursor(n);
}

bool BitList::GetNext(unsigned from, unsigned& n)
{
    bool found = false;
    size_t at = FindChunk(from, found);
    if (found) {
        BitChunk& chunk = *fChunks[at];
        const uint32_t i = from - chunk.GetBase();
        chunk.SetCursor(static_cast<int16_t>(i >> 5), static_cast<int16_t>(i & 31));
        if (chunk.NextFromCursor(n)) return true;
        ++at;
    }
    if (at >= fChunks.size()) return false;
    BitChunk& next = *fChunks[at];
    next.SetCursor(0, -1);
    return next.NextFromCursor(n);
}

bool BitList::GetPrev(unsigned from, unsigned& n)
{
    bool found = false;
    size_t at = FindChunk(from, found);
    if (found) {
        BitChunk& chunk = *fChunks[at];
        const uint32_t i = from - chunk.GetBase();
        chunk.SetCursor(static_cast<int16_t>(i >> 5), static_cast<int16_t>(i & 31));
        if (chunk.PrevFromCursor(n)) return true;
    }
    if (at == 0) return false;
    BitChunk& prev = *fChunks[at - 1];
    prev.SetCursor(BitChunk::kWords - 1, 32);
    return prev.PrevFromCursor(n);
}

unsigned char* BitList::Serialize(int& length) const
{
    length = 0;
    if (fChunks.empty()) return nullptr;
    const size_t bytes = fChunks.size() * BitChunk::kStoredSize;
    auto* out = new unsigned char[bytes];
    for (size_t i = 0; i < fChunks.size(); ++i)
        fChunks[i]->Write(out + i * BitChunk::kStoredSize);
    length = static_cast<int>(bytes);
    return out;
}

} // namespace Vireo
