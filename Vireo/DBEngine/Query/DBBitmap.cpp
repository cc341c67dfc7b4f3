// One block of a record-id list; see DBBitmap.h.
#include "Vireo/DBEngine/Query/DBBitmap.h"

#include "Vireo/DBEngine/Storage/HBBulkPosition.h"
#include "Vireo/DBEngine/Storage/HBPosition.h"
#include "Vireo/DBEngine/Storage/HBSerialKey.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <endian.h>

namespace Vireo {

namespace {

constexpr unsigned kLongs = DBBitmap::kWords / 2;

inline unsigned ByteOf(RecordId d) { return static_cast<unsigned>((d >> 3) ^ 3); }
inline unsigned char BitOf(RecordId d) { return static_cast<unsigned char>(1u << (d & 7)); }

// The mask of bits lo..hi (0-31) of a word in host order.
inline uint32_t BitRange(unsigned lo, unsigned hi)
{
    const uint32_t upper = hi >= 31 ? 0xFFFFFFFFu : (1u << (hi + 1)) - 1;
    return upper & ~((1u << lo) - 1);
}

// The n-th (1-based) set bit of a host-order word.
inline unsigned NthBit(uint32_t word, int64_t n)
{
    while (--n > 0) word &= word - 1;
    return static_cast<unsigned>(std::countr_zero(word));
}

} // namespace

DBBitmap& DBBitmap::operator=(const DBBitmap& other)
{
    if (this == &other) return *this;
    fBase = other.fBase;
    std::memcpy(fBits, other.fBits, sizeof fBits);
    fLoaded.store(other.fLoaded.load(std::memory_order_acquire), std::memory_order_release);
    fModified = other.fModified;
    fLastBlock = other.fLastBlock;
    fWord = other.fWord;
    fBit = other.fBit;
    return *this;
}

uint32_t DBBitmap::Word(unsigned i) const noexcept
{
    uint32_t raw;
    std::memcpy(&raw, Bytes() + 4 * i, 4);
    return be32toh(raw);
}

void DBBitmap::Clear() noexcept
{
    std::memset(fBits, 0, sizeof fBits);
    fWord = 0;
    fBit = 0;
}

void DBBitmap::Reset(RecordId id) noexcept
{
    Clear();
    fBase = id == kRidEnd ? 0 : BaseOf(id);
    fLoaded.store(false, std::memory_order_release);
    fModified = false;
    fLastBlock = false;
}

bool DBBitmap::IsEmpty() const noexcept
{
    uint64_t any = 0;
    for (unsigned i = 0; i < kLongs; ++i) any |= fBits[i];
    return any == 0;
}

bool DBBitmap::HasMoreThanOne() const noexcept
{
    int seen = 0;
    for (unsigned i = 0; i < kLongs; ++i) {
        if (fBits[i] == 0) continue;
        seen += std::popcount(fBits[i]);
        if (seen > 1) return true;
    }
    return false;
}

bool DBBitmap::Load(HBPosition& position, RecordId id)
{
    Reset(id);
    fLoaded.store(false, std::memory_order_release);
    HBBulkPosition reader;
    if (!reader.Grab(position)) return false;
    HBKey<9> baseKey;
    baseKey.SetSerialKeyValue(fBase);
    unsigned char buffer[kBytes];
    unsigned length = 0;
    bool found = false;
    bool full = false;
    if (reader.Get(baseKey, buffer, length, kBytes)) {
        found = true;
        if (length == 0) {
            Set(fBase);
        } else {
            std::memcpy(Bytes(), buffer, std::min(length, kBytes));
            full = length >= kBytes;
        }
    }
    if (!full) {
        HBKey<255> key;
        bool any = false;
        while (reader.GetNext(key, buffer, length, kBytes)) {
            any = true;
            if (!key.IsValidSerialKey()) break;
            const RecordId at = key.GetSerialKeyValue();
            if (at < fBase) continue; // a key before the block (the reader stood before it)
            if (at > GetHigh()) break;
            found = true;
            if (length == 0) {
                Set(at);
                continue;
            }
            // A run from the word of its key on, cut at the block's end.
            const unsigned from = static_cast<unsigned>((at - fBase) / 32) * 4;
            const unsigned n = std::min(length, kBytes - from);
            unsigned char* to = Bytes() + from;
            for (unsigned i = 0; i < n; ++i) to[i] |= buffer[i];
        }
        if (!any) fLastBlock = true;
    }
    reader.Release();
    fModified = false;
    if (found) fLoaded.store(true, std::memory_order_release);
    return found;
}

bool DBBitmap::LoadRun(HBPosition& position, RecordId from, size_t max, std::vector<DBBitmap>& out,
                       RecordId& next)
{
    out.clear();
    out.reserve(max);
    HBBulkPosition reader;
    if (max == 0 || from == kRidEnd || !reader.Grab(position)) return false;
    const RecordId start = BaseOf(from);
    HBKey<9> startKey;
    startKey.SetSerialKeyValue(start);
    unsigned char buffer[kBytes];
    unsigned length = 0;
    bool more = false;
    DBBitmap* current = nullptr;
    // Applies one entry; false when the batch is full and the entry's block must wait.
    auto apply = [&](RecordId at) {
        const RecordId base = BaseOf(at);
        if (current == nullptr || current->fBase != base) {
            if (out.size() == max) {
                more = true;
                next = base;
                return false;
            }
            out.emplace_back();
            current = &out.back();
            current->Reset(base);
            current->SetLoaded(true);
        }
        if (length == 0) {
            current->Set(at);
        } else {
            const unsigned offset = static_cast<unsigned>((at - base) / 32) * 4;
            const unsigned n = std::min(length, kBytes - offset);
            unsigned char* to = current->Bytes() + offset;
            for (unsigned i = 0; i < n; ++i) to[i] |= buffer[i];
        }
        current->fModified = false;
        return true;
    };
    bool go = true;
    if (reader.Get(startKey, buffer, length, kBytes)) go = apply(start);
    HBKey<255> key;
    while (go && reader.GetNext(key, buffer, length, kBytes)) {
        // Keys that are not record ids are not part of the list.
        if (!key.IsValidSerialKey()) continue;
        const RecordId at = key.GetSerialKeyValue();
        if (at < start || at > kRidMax) continue;
        go = apply(at);
    }
    reader.Release();
    // Runs may hold only zero words: such blocks are empty and are left out.
    std::erase_if(out, [](const DBBitmap& block) { return block.IsEmpty(); });
    return more;
}

namespace {

// The first stored key at or after from: its bytes in out; false when none.
bool SeekAtOrAfter(HBPosition& position, const HBAbstractKey& from, HBAbstractKey& out)
{
    if (position.Get(from) != HBPosition::kAbsent) {
        out = from;
        return true;
    }
    unsigned size = 0;
    HBKey<255> key;
    if (position.GetNext(key, nullptr, size, 1) == HBPosition::kAbsent) return false;
    out = key;
    return true;
}

// Deletes the entries with keys in [from, to) other than keep (an id, or kRidEnd for none).
// Answers whether the first entry left at or after to lies above limit.
bool DeleteRange(HBPosition& position, RecordId from, RecordId to, RecordId keep, RecordId limit)
{
    HBKey<9> fromKey, toKey;
    fromKey.SetSerialKeyValue(from);
    HBKey<255> found;
    for (;;) {
        if (!SeekAtOrAfter(position, fromKey, found)) return true;
        if (found.IsValidSerialKey()) {
            const RecordId at = found.GetSerialKeyValue();
            if (at >= to) return at > limit;
            if (at == keep) {
                fromKey.SetSerialKeyValue(at + 1);
                continue;
            }
        } else {
            toKey.SetSerialKeyValue(to);
            if (CompareKeys(found.Bytes(), toKey.Bytes()) >= 0) return true;
        }
        position.Delete(found);
    }
}

} // namespace

void DBBitmap::Store(HBPosition& position, bool fresh)
{
    unsigned cur = 0;
    bool beyond = fresh;
    HBKey<9> key;
    for (;;) {
        unsigned short start = static_cast<unsigned short>(cur), length = 0;
        FindHole(start, length);
        const RecordId p = fBase + 32 * RecordId(cur);
        RecordId written = kRidEnd;
        if (start == cur) {
            // Word cur opens a hole: no entry starts here.
        } else {
            const unsigned words = start - cur;
            const uint32_t first = Word(cur);
            if (words == 1 && std::popcount(first) == 1) {
                written = p + static_cast<RecordId>(std::countr_zero(first));
                key.SetSerialKeyValue(written);
                position.Put(key, nullptr, 0);
            } else {
                written = p;
                key.SetSerialKeyValue(p);
                position.Put(key, Bytes() + 4 * cur, 4 * words);
            }
        }
        const bool holeFound = start < kWords;
        RecordId next;
        if (holeFound) {
            cur = static_cast<unsigned>(start) + length;
            next = fBase + 32 * RecordId(cur);
        } else {
            next = GetHigh() + 1;
        }
        if (!beyond) beyond = DeleteRange(position, p, next, written, GetHigh());
        if (!holeFound || cur >= kWords) break;
    }
    fModified = false;
}

bool DBBitmap::Set(RecordId id)
{
    if (!Covers(id)) return false;
    const RecordId d = id - fBase;
    unsigned char& byte = Bytes()[ByteOf(d)];
    if (byte & BitOf(d)) return false;
    byte = static_cast<unsigned char>(byte | BitOf(d));
    fModified = true;
    return true;
}

bool DBBitmap::Clr(RecordId id)
{
    if (!Covers(id)) return false;
    const RecordId d = id - fBase;
    unsigned char& byte = Bytes()[ByteOf(d)];
    if (!(byte & BitOf(d))) return false;
    byte = static_cast<unsigned char>(byte & ~BitOf(d));
    fModified = true;
    return true;
}

bool DBBitmap::Test(RecordId id) const
{
    if (!Covers(id)) return false;
    const RecordId d = id - fBase;
    return (Bytes()[ByteOf(d)] & BitOf(d)) != 0;
}

int64_t DBBitmap::GetCount() const
{
    int64_t n = 0;
    for (unsigned i = 0; i < kLongs; ++i) n += std::popcount(fBits[i]);
    return n;
}

bool DBBitmap::GetRowOffset(DBRow& row) const
{
    const RecordId id = row.GetId();
    if (!Covers(id)) {
        row.SetOffset(0);
        return false;
    }
    const RecordId d = id - fBase;
    const unsigned w = static_cast<unsigned>(d / 32);
    int64_t n = 0;
    for (unsigned i = 0; i < w; ++i) n += std::popcount(Word(i));
    n += std::popcount(Word(w) & BitRange(0, static_cast<unsigned>(d % 32)));
    const bool set = Test(id);
    row.SetOffset(set ? n : 0);
    return set;
}

int64_t DBBitmap::CountThrough(RecordId id) const
{
    if (id == kRidEnd || id > GetHigh()) return GetCount();
    if (id < fBase) return 0;
    const RecordId d = id - fBase;
    const unsigned w = static_cast<unsigned>(d / 32);
    int64_t n = 0;
    for (unsigned i = 0; i < w; ++i) n += std::popcount(Word(i));
    return n + std::popcount(Word(w) & BitRange(0, static_cast<unsigned>(d % 32)));
}

RecordId DBBitmap::Select(int64_t n) const
{
    if (n < 1) return kRidEnd;
    for (unsigned i = 0; i < kWords; ++i) {
        const uint32_t w = Word(i);
        const int c = std::popcount(w);
        if (n <= c) return fBase + 32 * RecordId(i) + NthBit(w, n);
        n -= c;
    }
    return kRidEnd;
}

RecordId DBBitmap::First() const
{
    for (unsigned i = 0; i < kWords; ++i)
        if (const uint32_t w = Word(i)) return fBase + 32 * RecordId(i) + static_cast<RecordId>(std::countr_zero(w));
    return kRidEnd;
}

RecordId DBBitmap::Last() const
{
    for (unsigned i = kWords; i-- > 0;)
        if (const uint32_t w = Word(i)) return fBase + 32 * RecordId(i) + 31 - static_cast<RecordId>(std::countl_zero(w));
    return kRidEnd;
}

int64_t DBBitmap::And(const DBBitmap& other, bool count)
{
    int64_t removed = 0;
    uint64_t changed = 0;
    for (unsigned i = 0; i < kLongs; ++i) {
        const uint64_t gone = fBits[i] & ~other.fBits[i];
        changed |= gone;
        if (count) removed += std::popcount(gone);
        fBits[i] &= other.fBits[i];
    }
    if (changed) fModified = true;
    return removed;
}

int64_t DBBitmap::Or(const DBBitmap& other, bool count)
{
    int64_t added = 0;
    uint64_t changed = 0;
    for (unsigned i = 0; i < kLongs; ++i) {
        const uint64_t fresh = other.fBits[i] & ~fBits[i];
        changed |= fresh;
        if (count) added += std::popcount(fresh);
        fBits[i] |= other.fBits[i];
    }
    if (changed) fModified = true;
    return added;
}

int64_t DBBitmap::Diff(const DBBitmap& other, bool count)
{
    int64_t removed = 0;
    uint64_t changed = 0;
    for (unsigned i = 0; i < kLongs; ++i) {
        const uint64_t gone = fBits[i] & other.fBits[i];
        changed |= gone;
        if (count) removed += std::popcount(gone);
        fBits[i] &= ~other.fBits[i];
    }
    if (changed) fModified = true;
    return removed;
}

int64_t DBBitmap::Invert(const DBBitmap& other)
{
    int64_t n = 0;
    for (unsigned i = 0; i < kLongs; ++i) {
        fBits[i] = other.fBits[i] & ~fBits[i];
        n += std::popcount(fBits[i]);
    }
    fModified = true;
    return n;
}

bool DBBitmap::NextRid(RecordId& id)
{
    int w = fWord, b = fBit;
    if (w < 0) w = 0, b = -1;
    for (; w < static_cast<int>(kWords); ++w, b = -1) {
        if (b >= 31) continue;
        const uint32_t word = Word(static_cast<unsigned>(w)) & BitRange(static_cast<unsigned>(b + 1), 31);
        if (word == 0) continue;
        b = std::countr_zero(word);
        fWord = static_cast<int16_t>(w);
        fBit = static_cast<int16_t>(b);
        id = fBase + 32 * RecordId(w) + static_cast<RecordId>(b);
        return true;
    }
    fWord = static_cast<int16_t>(kWords);
    fBit = -1;
    return false;
}

bool DBBitmap::PrevRid(RecordId& id)
{
    int w = fWord, b = fBit;
    if (w > static_cast<int>(kWords) - 1) w = kWords - 1, b = 32;
    for (; w >= 0; --w, b = 32) {
        if (b <= 0) continue;
        const uint32_t word = Word(static_cast<unsigned>(w)) & BitRange(0, static_cast<unsigned>(std::min(b, 32) - 1));
        if (word == 0) continue;
        b = 31 - std::countl_zero(word);
        fWord = static_cast<int16_t>(w);
        fBit = static_cast<int16_t>(b);
        id = fBase + 32 * RecordId(w) + static_cast<RecordId>(b);
        return true;
    }
    fWord = -1;
    fBit = 32;
    return false;
}

void DBBitmap::GotoRid(RecordId id)
{
    if (id != kRidEnd && id < fBase) {
        fWord = 0;
        fBit = -1;
        return;
    }
    const RecordId d = Covers(id) ? id - fBase : kBlockIds;
    fWord = static_cast<int16_t>(d / 32);
    fBit = static_cast<int16_t>(d % 32);
}

int64_t DBBitmap::SetBits(RecordId& id, long long& n, bool count)
{
    if (!Covers(id) || n <= 0) return 0;
    RecordId d = id - fBase;
    const RecordId end = std::min<RecordId>(kBlockIds, d + static_cast<RecordId>(n));
    int64_t added = 0;
    while (d < end) {
        const unsigned w = static_cast<unsigned>(d / 32);
        const unsigned lo = static_cast<unsigned>(d % 32);
        const unsigned hi = static_cast<unsigned>(std::min<RecordId>(end - 32 * RecordId(w), 32) - 1);
        const uint32_t mask = BitRange(lo, hi);
        const uint32_t old = Word(w);
        if (count) added += std::popcount(mask & ~old);
        const uint32_t raw = htobe32(old | mask);
        std::memcpy(Bytes() + 4 * w, &raw, 4);
        d = 32 * RecordId(w) + hi + 1;
    }
    n -= static_cast<long long>(end - (id - fBase));
    id = fBase + kBlockIds;
    fModified = true;
    return added;
}

void DBBitmap::FindHole(unsigned short& start, unsigned short& length) const
{
    unsigned i = start;
    while (i < kWords) {
        if (Word(i) != 0) {
            ++i;
            continue;
        }
        unsigned j = i;
        while (j < kWords && Word(j) == 0) ++j;
        if (i == 0 || j == kWords || j - i >= kMinInnerHole) {
            start = static_cast<unsigned short>(i);
            length = static_cast<unsigned short>(j - i);
            return;
        }
        i = j;
    }
    start = kWords;
    length = 0;
}

bool DBBitmap::GetPrevLoadKey(RecordId id, RecordId& out)
{
    const RecordId base = id == kRidEnd ? BaseOf(kRidMax) + kBlockIds : BaseOf(id);
    if (base == 0) return false;
    out = base - kBlockIds;
    return true;
}

} // namespace Vireo
