// Keys of the database tree: a key is a path of sub-keys held in one length-prefixed byte string
// of at most 255 bytes (byte 0 = the number of bytes that follow, then each sub-key as a length
// byte and its content). HBAbstractKey is the untyped view over those bytes, HBKey<N> a key with
// its own buffer of N + 1 bytes, HKeyPos an iterator over the sub-keys of a raw key. The order of
// keys (CompareKeys) is the order of the whole database: sub-key by sub-key, by content and then
// by length, so that a path sorts directly before its descendants.
//
// Every key object knows its capacity (the bytes it can hold after its length byte): growing
// operations that would pass it leave the key unchanged, and a raw key too long for it is taken
// as KBegin, so that a small key is never written past its end.
//
// Thread-safety: keys are plain values; one key object belongs to one thread at a time. The
// fixed keys are read-only constants.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <string>

namespace Vireo {

class CRCContext;
class HBPosition;
class unistring;

// Size of a whole raw key: its length byte plus the bytes that follow.
inline unsigned KeySize(const unsigned char* key) { return static_cast<unsigned>(key[0]) + 1; }

// Appends one sub-key (given at its length byte; a 0 length byte is a two-byte sentinel) to the
// path. Nothing is appended when the result would exceed 255 bytes.
void AppendSubkey(unsigned char* path, const unsigned char* subkey);
// Sentinel-aware comparison of two sub-keys; -1, 0 or 1. Inline: page searches call it once per
// probe.
inline int CmpDaviKey(const unsigned char* a, const unsigned char* b)
{
    const bool sentinelA = a[0] == 0, sentinelB = b[0] == 0;
    if (!sentinelA && !sentinelB) {
        const unsigned n = a[0] < b[0] ? a[0] : b[0];
        const int c = std::memcmp(a + 1, b + 1, n);
        if (c != 0) return c < 0 ? -1 : 1;
        if (a[0] == b[0]) return 0;
        return a[0] < b[0] ? -1 : 1;
    }
    if (sentinelA && sentinelB && a[1] == b[1]) return 0;
    if (!sentinelA) return b[1] == 0x01 ? 1 : -1;
    return a[1] == 0x01 ? -1 : 1;
}
// The longest sub-key a page stores: the page check rejects a longer one above a page's deepest
// level, so updates refuse it rather than write what would then read as damage.
constexpr unsigned kMaxStoredSubkey = 219;
// A well-formed path that pages can store: sub-keys of 1 to kMaxStoredSubkey bytes, of which only
// the last may be a sentinel, none running past the key's end.
bool IsStorablePath(const unsigned char* key);

// Sentinel-aware comparison of two whole keys.
int CompareFullKeys(const unsigned char* a, const unsigned char* b);
// Comparison of two whole keys of ordinary sub-keys: negative, 0 or positive.
int CompareKeys(const unsigned char* a, const unsigned char* b);

class HKeyPos
{
public:
    HKeyPos() noexcept = default;
    // Steps to the next sub-key of key; false (and a null current pointer) at the end.
    bool GetNextSubkey(const unsigned char* key);
    const unsigned char* Current() const noexcept { return fCurrent; }
    bool MoreFollow() const noexcept { return fMore; }
    unsigned Offset() const noexcept { return fOffset; }

private:
    unsigned fOffset = 1;
    bool fMore = true;
    const unsigned char* fCurrent = nullptr;
};

class HBAbstractKey
{
public:
    // The one-sub-key key 02 01 b.
    explicit HBAbstractKey(unsigned char b) noexcept : fCapacity(2), fLength(2) { fBytes[0] = 1, fBytes[1] = b; }
    HBAbstractKey(const HBAbstractKey&) = delete;
    ~HBAbstractKey() = default;

    // Both copy the key bytes only (never the capacity); a key longer than this object's
    // capacity is taken as KBegin.
    HBAbstractKey& operator=(const HBAbstractKey& key) { return *this = key.Bytes(); }
    HBAbstractKey& operator=(const unsigned char* raw);

    static bool IsValid(const unsigned char* raw);
    bool IsValid() const { return IsValid(Bytes()); }

    // The key bytes run on past fLength into the derived object's buffer, so the pointer is
    // taken from the object rather than from the one-byte member.
    unsigned char* Bytes() noexcept { return reinterpret_cast<unsigned char*>(this) + kLengthOffset; }
    const unsigned char* Bytes() const noexcept { return reinterpret_cast<const unsigned char*>(this) + kLengthOffset; }
    unsigned Length() const noexcept { return fLength; }
    unsigned Size() const noexcept { return static_cast<unsigned>(fLength) + 1; }
    // The most bytes this object holds after its length byte (the N of its HBKey<N>).
    unsigned Capacity() const noexcept { return fCapacity; }
    bool IsEmpty() const noexcept { return fLength == 0; }
    void Clear() noexcept { fLength = 0; }

    // The growing operations below (Set, the Appends, Prepend, Concat, ConjoinData, Invert,
    // IncrementRawKey and the serial setters) leave the key unchanged when the result would not
    // fit its capacity.
    void Set(const void* bytes, int n);
    bool CopyValid(const HBAbstractKey& key, unsigned capacity);
    HBAbstractKey& operator+=(const HBAbstractKey& key) { return Append(key); }
    HBAbstractKey& Append(const HBAbstractKey& key);
    HBAbstractKey& Append(const void* bytes, int n);
    HBAbstractKey& Append(const HBAbstractKey& key1, const HBAbstractKey& key2);
    HBAbstractKey& Prepend(const HBAbstractKey& key);
    HBAbstractKey& Concat(const HBAbstractKey& k1, const HBAbstractKey& k2);
    HBAbstractKey& Concat(const HBAbstractKey& k1, const HBAbstractKey& k2, const HBAbstractKey& k3);
    HBAbstractKey& Concat(const HBAbstractKey& k1, const HBAbstractKey& k2, const HBAbstractKey& k3,
                          const HBAbstractKey& k4);
    HBAbstractKey& Concat(const HBAbstractKey& k1, const HBAbstractKey& k2, const HBAbstractKey& k3,
                          const HBAbstractKey& k4, const HBAbstractKey& k5);
    void ConjoinData(const unsigned char* pstring);
    void CombineSubKeys();
    void Invert();
    void TruncateLast();
    void IncrementRawKey();
    // The one-sub-key key of the collation sort key of text in the locale of a type, at most
    // maxLength bytes in all; KBegin when the sort key is empty.
    void SetTextKeyValue(const unistring& text, int localeType, unsigned maxLength);
    bool InternalTextToKey(const char16_t* text, int count, unsigned capacity);
    bool InternalTextToKey(const std::string& text, unsigned capacity);

    bool operator==(const HBAbstractKey& key) const;
    bool operator!=(const HBAbstractKey& key) const { return !(*this == key); }
    int Compare(const HBAbstractKey& key) const { return CompareKeys(Bytes(), key.Bytes()); }
    bool operator<(const HBAbstractKey& key) const { return Compare(key) < 0; }
    bool operator<=(const HBAbstractKey& key) const { return Compare(key) <= 0; }
    bool operator>(const HBAbstractKey& key) const { return Compare(key) > 0; }
    bool operator>=(const HBAbstractKey& key) const { return Compare(key) >= 0; }

    bool Contains(const HBAbstractKey& key) const;
    bool SubContains(const HBAbstractKey& key) const;
    unsigned SubKeyCount() const;
    void Extract(HBAbstractKey& out, unsigned n) const;
    void ExtractKey(HBAbstractKey& out, unsigned offset) const;
    void ExtractLast(HBAbstractKey& out) const;
    bool SubKeyEqual(const HBAbstractKey& key, unsigned n) const;
    uint32_t Hash() const;
    uint32_t SubKeyHash(unsigned n) const;
    void UpdateCRC(CRCContext& context) const;
    std::string InternalKeyToText() const;

    // Serial keys: one sub-key holding a serial number in an order-preserving code of 1-9 bytes.
    uint64_t GetSerialKeyValue() const;
    void SetSerialKeyValue(uint64_t value);
    bool IsValidSerialKey() const;
    void IncrementSerialKey(unsigned n);
    void DecrementSerialKey(unsigned n);
    static void TruncateSerialKey(const HBAbstractKey& key, HBAbstractKey& out);
    // Takes n new serials from the counter at the anchor of the position (any type with
    // Transform(key, HBTransformer&)); this key receives the first. Defined in HBSerialKey.h.
    template <class Position> void GenerateSerialKey(Position& position, unsigned n);

protected:
    static constexpr size_t kLengthOffset = 1; // fCapacity comes first
    struct CapacityTag {};
    HBAbstractKey(CapacityTag, unsigned capacity) noexcept : fCapacity(static_cast<unsigned char>(capacity)), fLength(0) {}
    HBAbstractKey(CapacityTag, unsigned capacity, unsigned char b) noexcept
        : fCapacity(static_cast<unsigned char>(capacity)), fLength(2)
    {
        fBytes[0] = 1, fBytes[1] = b;
    }
    // True when a key of length bytes fits this object.
    bool Fits(unsigned length) const noexcept { return length <= fCapacity; }

    // Offset (from the length byte) of the n-th sub-key, the last one when there are fewer than
    // n, the first when n < 2; 0 for the empty key.
    unsigned SubKeyOffset(unsigned n) const;

    // Kept in front of the key bytes, so that the length byte and the content stay contiguous
    // with the derived object's buffer.
    unsigned char fCapacity;
    unsigned char fLength;
    // The rest of the key bytes lie in the storage of the derived object, right after fLength.
    unsigned char fBytes[2];
};

static_assert(sizeof(HBAbstractKey) == 4, "key bytes follow the capacity byte without padding");

template <unsigned N = 255> class HBKey : public HBAbstractKey
{
    static_assert(N >= 2 && N <= 255, "key capacity");

public:
    HBKey() noexcept : HBAbstractKey(CapacityTag(), N) {}
    explicit HBKey(unsigned char b) noexcept : HBAbstractKey(CapacityTag(), N, b) {}
    HBKey(const HBKey& other) noexcept : HBAbstractKey(CapacityTag(), N) { HBAbstractKey::operator=(other.Bytes()); }
    explicit HBKey(const HBAbstractKey& other) noexcept : HBAbstractKey(CapacityTag(), N) { HBAbstractKey::operator=(other.Bytes()); }
    explicit HBKey(const unsigned char* raw) noexcept : HBAbstractKey(CapacityTag(), N) { HBAbstractKey::operator=(raw); }
    HBKey& operator=(const HBKey& other) { HBAbstractKey::operator=(other.Bytes()); return *this; }
    // A key longer than N becomes KBegin, as CopyValid does.
    HBKey& operator=(const HBAbstractKey& other) { HBAbstractKey::operator=(other.Bytes()); return *this; }
    HBKey& operator=(const unsigned char* raw) { HBAbstractKey::operator=(raw); return *this; }
    static constexpr unsigned kCapacity = N;

private:
    unsigned char fRest[N - 2 > 0 ? N - 2 : 1] = {};
};

// The text form of a key for diagnostics: sub-keys as lower-case hexadecimal separated by ".",
// sentinels as "BH", "EH" or "<invalid>", a sub-key running past the key's end as "!bytes!".
// The stream's flags, width and fill are kept.
std::ostream& operator<<(std::ostream& stream, const HBAbstractKey& key);

// Hash function object for hash maps keyed by keys.
struct HBAbstractKeyHash {
    size_t operator()(const HBAbstractKey& key) const { return key.Hash(); }
};

// Fixed keys.
extern const unsigned char KNull[1];
extern const unsigned char KBegin[3];
extern const unsigned char KSerNum[3];
extern const unsigned char KUnknown[3];
extern const unsigned char KEnd[3];
extern const unsigned char KTemp[4];
// Sentinel sub-keys of the page layer: the low and the high sentinel.
extern const unsigned char KBeginH[2];
extern const unsigned char KEndH[2];

} // namespace Vireo
