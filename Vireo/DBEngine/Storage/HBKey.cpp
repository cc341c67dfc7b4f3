// Byte-level operations of keys and sub-key paths; see HBKey.h.
#include "Vireo/DBEngine/Storage/HBKey.h"

#include "Vireo/Support/Crypto.h"
#include "Vireo/Support/International.h"
#include "Vireo/Support/Locale.h"
#include "Vireo/Support/Unicode.h"

#include <algorithm>
#include <cstring>
#include <ostream>

namespace Vireo {

const unsigned char KNull[1] = {0x00};
const unsigned char KBegin[3] = {0x02, 0x01, 0x00};
const unsigned char KSerNum[3] = {0x02, 0x01, 0x00};
const unsigned char KUnknown[3] = {0x02, 0x01, 0x00};
const unsigned char KEnd[3] = {0x02, 0x01, 0xFF};
const unsigned char KTemp[4] = {0x03, 0x02, 0xFF, 0x00};
const unsigned char KBeginH[2] = {0x00, 0x01};
const unsigned char KEndH[2] = {0x00, 0xFF};

namespace {

// Bytes a sub-key occupies in a path: a sentinel takes two.
inline unsigned SubkeySpan(const unsigned char* sub) { return sub[0] == 0 ? 2u : sub[0] + 1u; }

inline uint32_t Mix(uint32_t h, unsigned char byte) { return (h << 1) ^ (h >> 20) ^ byte; }

} // namespace

bool IsStorablePath(const unsigned char* key)
{
    unsigned offset = 1;
    while (offset <= key[0]) {
        const unsigned length = key[offset];
        if (length == 0) return offset + 1 == key[0];
        if (length > kMaxStoredSubkey || offset + length > key[0]) return false;
        offset += length + 1;
    }
    return true;
}

void AppendSubkey(unsigned char* path, const unsigned char* subkey)
{
    unsigned span = SubkeySpan(subkey);
    if (path[0] + span > 255) return;
    std::memmove(path + 1 + path[0], subkey, span);
    path[0] = static_cast<unsigned char>(path[0] + span);
}

int CompareFullKeys(const unsigned char* a, const unsigned char* b)
{
    if (a[0] == 0 || b[0] == 0) return static_cast<int>(a[0]) - static_cast<int>(b[0]);
    unsigned ia = 1, ib = 1;
    const unsigned endA = a[0] + 1u, endB = b[0] + 1u;
    while (ia < endA && ib < endB) {
        int c = CmpDaviKey(a + ia, b + ib);
        if (c != 0) return c;
        ia += SubkeySpan(a + ia);
        ib += SubkeySpan(b + ib);
    }
    int leftA = ia < endA ? static_cast<int>(endA - ia) : 0;
    int leftB = ib < endB ? static_cast<int>(endB - ib) : 0;
    return leftA - leftB;
}

int CompareKeys(const unsigned char* a, const unsigned char* b)
{
    if (a[0] == 0 || b[0] == 0) return static_cast<int>(a[0]) - static_cast<int>(b[0]);
    unsigned ia = 1, ib = 1;
    const unsigned endA = a[0] + 1u, endB = b[0] + 1u;
    while (ia < endA && ib < endB) {
        // A length byte that claims more than the key holds is cut to what is there.
        unsigned la = std::min<unsigned>(a[ia], endA - ia - 1), lb = std::min<unsigned>(b[ib], endB - ib - 1);
        int c = std::memcmp(a + ia + 1, b + ib + 1, std::min(la, lb));
        if (c != 0) return c;
        if (la != lb) return static_cast<int>(la) - static_cast<int>(lb);
        ia += la + 1;
        ib += lb + 1;
    }
    int leftA = ia < endA ? static_cast<int>(endA - ia) : 0;
    int leftB = ib < endB ? static_cast<int>(endB - ib) : 0;
    return leftA - leftB;
}

bool HKeyPos::GetNextSubkey(const unsigned char* key)
{
    if (!fMore || fOffset > key[0]) {
        fMore = false;
        fCurrent = nullptr;
        return false;
    }
    fCurrent = key + fOffset;
    if (key[fOffset] == 0) {
        fOffset += 2;
        fMore = false;
    } else {
        fOffset += key[fOffset] + 1u;
        fMore = fOffset <= key[0];
    }
    return true;
}

// ---------------------------------------------------------------------------------------------

HBAbstractKey& HBAbstractKey::operator=(const unsigned char* raw)
{
    if (!Fits(raw[0])) raw = KBegin;
    std::memmove(Bytes(), raw, raw[0] + 1u);
    return *this;
}

bool HBAbstractKey::IsValid(const unsigned char* raw)
{
    unsigned i = 1, end = raw[0] + 1u;
    while (i < end) i += SubkeySpan(raw + i);
    return i == end;
}

void HBAbstractKey::Set(const void* bytes, int n)
{
    n = std::max(n, 0);
    if (n > 254 || !Fits(static_cast<unsigned>(n) + 1)) return;
    unsigned char* b = Bytes();
    if (n > 0) std::memmove(b + 2, bytes, static_cast<size_t>(n));
    b[0] = static_cast<unsigned char>(n + 1);
    b[1] = static_cast<unsigned char>(n);
}

bool HBAbstractKey::CopyValid(const HBAbstractKey& key, unsigned capacity)
{
    if (key.Length() <= std::min(capacity, Capacity()) && IsValid(key.Bytes())) {
        *this = key.Bytes();
        return true;
    }
    *this = KBegin;
    return false;
}

HBAbstractKey& HBAbstractKey::Append(const HBAbstractKey& key)
{
    // All or nothing: a key cut inside a sub-key would be damaged.
    const unsigned n = key.Length();
    if (!Fits(Length() + n)) return *this;
    unsigned char* b = Bytes();
    std::memmove(b + 1 + b[0], key.Bytes() + 1, n);
    b[0] = static_cast<unsigned char>(b[0] + n);
    return *this;
}

HBAbstractKey& HBAbstractKey::Append(const void* bytes, int n)
{
    n = std::max(n, 0);
    if (n > 254 || !Fits(Length() + static_cast<unsigned>(n) + 1)) return *this;
    unsigned char* b = Bytes();
    b[1 + b[0]] = static_cast<unsigned char>(n);
    if (n > 0) std::memmove(b + 2 + b[0], bytes, static_cast<size_t>(n));
    b[0] = static_cast<unsigned char>(b[0] + n + 1);
    return *this;
}

HBAbstractKey& HBAbstractKey::Append(const HBAbstractKey& key1, const HBAbstractKey& key2)
{
    if (!Fits(Length() + key1.Length() + key2.Length())) return *this;
    HBKey<255> second(key2);
    Append(key1);
    return Append(second);
}

HBAbstractKey& HBAbstractKey::Prepend(const HBAbstractKey& key)
{
    if (!Fits(Length() + key.Length())) return *this;
    HBKey<255> result(key);
    result.Append(*this);
    return *this = result;
}

HBAbstractKey& HBAbstractKey::Concat(const HBAbstractKey& k1, const HBAbstractKey& k2)
{
    if (!Fits(k1.Length() + k2.Length())) return *this;
    HBKey<255> result(k1);
    result.Append(k2);
    return *this = result;
}

HBAbstractKey& HBAbstractKey::Concat(const HBAbstractKey& k1, const HBAbstractKey& k2, const HBAbstractKey& k3)
{
    if (!Fits(k1.Length() + k2.Length() + k3.Length())) return *this;
    HBKey<255> result(k1);
    result.Append(k2).Append(k3);
    return *this = result;
}

HBAbstractKey& HBAbstractKey::Concat(const HBAbstractKey& k1, const HBAbstractKey& k2, const HBAbstractKey& k3,
                                     const HBAbstractKey& k4)
{
    if (!Fits(k1.Length() + k2.Length() + k3.Length() + k4.Length())) return *this;
    HBKey<255> result(k1);
    result.Append(k2).Append(k3).Append(k4);
    return *this = result;
}

HBAbstractKey& HBAbstractKey::Concat(const HBAbstractKey& k1, const HBAbstractKey& k2, const HBAbstractKey& k3,
                                     const HBAbstractKey& k4, const HBAbstractKey& k5)
{
    if (!Fits(k1.Length() + k2.Length() + k3.Length() + k4.Length() + k5.Length())) return *this;
    HBKey<255> result(k1);
    result.Append(k2).Append(k3).Append(k4).Append(k5);
    return *this = result;
}

unsigned HBAbstractKey::SubKeyOffset(unsigned n) const
{
    const unsigned char* b = Bytes();
    if (b[0] == 0) return 0;
    unsigned offset = 1, index = 1;
    while (index < n) {
        unsigned next = offset + b[offset] + 1u;
        if (next > b[0]) break;
        offset = next;
        ++index;
    }
    return offset;
}

void HBAbstractKey::ConjoinData(const unsigned char* pstring)
{
    unsigned n = pstring[0];
    if (n == 0 || IsEmpty()) return;
    unsigned char* b = Bytes();
    unsigned last = SubKeyOffset(255);
    // Cutting the data would change what the key names: refuse instead.
    if (!Fits(b[0] + n) || b[last] + n > 255) return;
    std::memmove(b + 1 + b[0], pstring + 1, n);
    b[last] = static_cast<unsigned char>(b[last] + n);
    b[0] = static_cast<unsigned char>(b[0] + n);
}

void HBAbstractKey::CombineSubKeys()
{
    unsigned char* b = Bytes();
    if (b[0] > 0) b[1] = static_cast<unsigned char>(b[0] - 1);
}

void HBAbstractKey::Invert()
{
    if (IsEmpty() || !Fits(Length() + 2)) return;
    unsigned char* b = Bytes();
    unsigned last = SubKeyOffset(255);
    if (b[last] + 2u > 255) return;
    unsigned end = b[0] + 1u;
    for (unsigned i = last + 1; i < end; ++i) b[i] = static_cast<unsigned char>(~b[i]);
    b[end] = 0xFF;
    b[end + 1] = 0xFF;
    b[last] = static_cast<unsigned char>(b[last] + 2);
    b[0] = static_cast<unsigned char>(b[0] + 2);
}

void HBAbstractKey::TruncateLast()
{
    if (IsEmpty()) return;
    Bytes()[0] = static_cast<unsigned char>(SubKeyOffset(255) - 1);
}

void HBAbstractKey::IncrementRawKey()
{
    unsigned char* b = Bytes();
    if (b[0] == 0) *this = KBegin;
    const unsigned len = std::min<unsigned>(b[1], b[0] - 1u);
    // A carry out of the first byte grows the key: when that does not fit, nothing changes
    // (wrapping to zeros would make the bound smaller than the key).
    const bool allOnes = std::all_of(b + 2, b + 2 + len, [](unsigned char c) { return c == 0xFF; });
    if (allOnes && (!Fits(b[0] + 1u) || len + 1 > 255)) return;
    for (unsigned i = len + 1; i >= 2; --i) {
        if (++b[i] != 0) return;
    }
    std::memmove(b + 3, b + 2, b[0] - 1u);
    b[2] = 0x01;
    b[1] = static_cast<unsigned char>(len + 1);
    b[0] = static_cast<unsigned char>(b[0] + 1);
}

bool HBAbstractKey::operator==(const HBAbstractKey& key) const
{
    // A shorter key's buffer ends before this key's bytes do: compare lengths first.
    return fLength == key.fLength && std::memcmp(Bytes(), key.Bytes(), Size()) == 0;
}

bool HBAbstractKey::Contains(const HBAbstractKey& key) const
{
    if (key.Length() > Length() || !IsValid(key.Bytes())) return false;
    return std::memcmp(Bytes() + 1, key.Bytes() + 1, key.Length()) == 0;
}

bool HBAbstractKey::SubContains(const HBAbstractKey& key) const
{
    const unsigned char* a = Bytes();
    const unsigned char* b = key.Bytes();
    if (a[0] == 0 || b[0] == 0 || a[1] + 1u != a[0] || b[1] + 1u != b[0] || b[1] > a[1]) return false;
    if (b[1] == 0) return true;
    return std::search(a + 2, a + 2 + a[1], b + 2, b + 2 + b[1]) != a + 2 + a[1];
}

unsigned HBAbstractKey::SubKeyCount() const
{
    const unsigned char* b = Bytes();
    unsigned count = 0;
    for (unsigned i = 1; i <= b[0]; i += b[i] + 1u) ++count;
    return count;
}

void HBAbstractKey::ExtractKey(HBAbstractKey& out, unsigned offset) const
{
    const unsigned char* b = Bytes();
    if (offset < 1 || offset > b[0] || offset + b[offset] > b[0]) {
        out.Clear();
        return;
    }
    unsigned char temp[257];
    temp[0] = static_cast<unsigned char>(b[offset] + 1);
    std::memcpy(temp + 1, b + offset, b[offset] + 1u);
    out = temp;
}

void HBAbstractKey::Extract(HBAbstractKey& out, unsigned n) const
{
    if (n < 1 || n > SubKeyCount()) {
        out.Clear();
        return;
    }
    ExtractKey(out, SubKeyOffset(n));
}

void HBAbstractKey::ExtractLast(HBAbstractKey& out) const
{
    if (IsEmpty()) {
        out.Clear();
        return;
    }
    ExtractKey(out, SubKeyOffset(255));
}

bool HBAbstractKey::SubKeyEqual(const HBAbstractKey& key, unsigned n) const
{
    if (IsEmpty() || key.IsEmpty()) return false;
    const unsigned char* mine = Bytes() + SubKeyOffset(n);
    const unsigned char* theirs = key.Bytes() + 1;
    return mine[0] == theirs[0] && std::memcmp(mine + 1, theirs + 1, mine[0]) == 0;
}

uint32_t HBAbstractKey::Hash() const
{
    uint32_t h = 0;
    const unsigned char* b = Bytes();
    for (unsigned i = 1; i <= b[0]; ++i) h = Mix(h, b[i]);
    return h;
}

uint32_t HBAbstractKey::SubKeyHash(unsigned n) const
{
    if (IsEmpty()) return 0;
    const unsigned char* b = Bytes();
    unsigned offset = SubKeyOffset(n);
    unsigned end = std::min<unsigned>(offset + b[offset] + 1u, b[0] + 1u);
    uint32_t h = 0;
    for (unsigned i = offset; i < end; ++i) h = Mix(h, b[i]);
    return h;
}

void HBAbstractKey::UpdateCRC(CRCContext& context) const { context.Update(Bytes(), Size()); }

std::string HBAbstractKey::InternalKeyToText() const
{
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    const unsigned char* b = Bytes();
    for (unsigned i = 1; i <= b[0]; i += b[i] + 1u) {
        if (i > 1) text += '.';
        unsigned end = std::min<unsigned>(i + b[i], b[0]);
        for (unsigned j = i + 1; j <= end; ++j) {
            text += kDigits[b[j] >> 4];
            text += kDigits[b[j] & 0x0F];
        }
    }
    return text;
}

void HBAbstractKey::SetTextKeyValue(const unistring& text, int localeType, unsigned maxLength)
{
    maxLength = std::min(maxLength, Capacity());
    uint8_t sortKey[256];
    uint8_t room = static_cast<uint8_t>(maxLength >= 3 ? maxLength - 2 : 0);
    if (room > 0 && !text.empty()) {
        Locale locale(static_cast<Locale::Type>(localeType));
        MakeKey(locale.GetInternational(), sortKey, room, text.data(), static_cast<uint32_t>(text.size()), false, 0);
    } else {
        room = 0;
    }
    if (room == 0)
        *this = KBegin;
    else
        Set(sortKey, room);
}

bool HBAbstractKey::InternalTextToKey(const char16_t* text, int count, unsigned capacity)
{
    if (count <= 0) {
        Clear();
        return true;
    }
    capacity = std::min(capacity, Capacity() + 1);
    unsigned char temp[512] = {};
    unsigned pos = 1; // offset of the next sub-key's length byte
    int start = 0;
    auto isSeparator = [](char16_t c) { return c == u'.' || c == 0xE000; };
    while (start < count) {
        int end = start;
        while (end < count && !isSeparator(text[end])) ++end;
        int digits = end - start;
        if (digits == 0 || digits > 440) return false;
        unsigned bytes = (static_cast<unsigned>(digits) + 1) / 2;
        if (pos + bytes >= capacity || pos + bytes > 255) return false;
        temp[pos] = static_cast<unsigned char>(bytes);
        // Read backwards: the later digit of a pair is the low half.
        unsigned out = pos + bytes;
        bool low = true;
        for (int i = end - 1; i >= start; --i) {
            char16_t c = text[i];
            if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
            unsigned value;
            if (c >= u'0' && c <= u'9')
                value = c - u'0';
            else if (c >= u'a' && c <= u'f')
                value = c - u'a' + 10;
            else
                return false;
            if (low) {
                temp[out] = static_cast<unsigned char>(value);
            } else {
                temp[out] = static_cast<unsigned char>(temp[out] | (value << 4));
                --out;
            }
            low = !low;
        }
        pos += bytes + 1;
        if (end >= count - 1) break; // no separator, or one that ends the text
        start = end + 1;
    }
    temp[0] = static_cast<unsigned char>(pos - 1);
    *this = temp;
    return true;
}

bool HBAbstractKey::InternalTextToKey(const std::string& text, unsigned capacity)
{
    std::u16string wide(text.begin(), text.end());
    return InternalTextToKey(wide.data(), static_cast<int>(wide.size()), capacity);
}

std::ostream& operator<<(std::ostream& stream, const HBAbstractKey& key)
{
    static const char kDigits[] = "0123456789abcdef";
    // Written character by character, so the stream's flags, width and fill never apply; they
    // are kept as they were all the same.
    const std::ios_base::fmtflags flags = stream.flags();
    const std::streamsize width = stream.width(0);
    const char fill = stream.fill();
    const unsigned char* b = key.Bytes();
    const unsigned end = b[0] + 1u;
    auto hex = [&](unsigned from, unsigned to) {
        for (unsigned j = from; j < to; ++j) stream << kDigits[b[j] >> 4] << kDigits[b[j] & 0x0F];
    };
    for (unsigned i = 1; i < end;) {
        if (i > 1) stream << '.';
        const unsigned span = b[i] == 0 ? 2u : b[i] + 1u;
        if (i + span > end) {
            stream << '!';
            hex(i + 1, end);
            stream << '!';
            break;
        }
        if (b[i] == 0)
            stream << (b[i + 1] == 0x01 ? "BH" : b[i + 1] == 0xFF ? "EH" : "<invalid>");
        else
            hex(i + 1, i + span);
        i += span;
    }
    stream.flags(flags);
    stream.width(width);
    stream.fill(fill);
    return stream;
}

} // namespace Vireo
