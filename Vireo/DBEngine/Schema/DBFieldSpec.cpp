#include "Vireo/DBEngine/Schema/DBFieldSpec.h"

#include "Vireo/DBEngine/Schema/DBKeys.h"
#include "Vireo/Support/Crypto.h"
#include "Vireo/Support/SwapStream.h"

#include <algorithm>
#include <cstring>

namespace Vireo {

namespace {

// The length of a serial code from its first byte: one more than its leading one bits.
unsigned SerialCodeLength(unsigned char first) noexcept
{
    unsigned n = 1;
    while (n <= 8 && (first & (0x80u >> (n - 1))) != 0) ++n;
    return n;
}

// A buffer holds a usable key when its length byte leaves room for it in the six bytes.
bool BufferKeyFits(const unsigned char* buffer) noexcept
{
    return buffer[0] < DBFieldSpec::kKeyBufferSize;
}

} // namespace

DBFieldSpec::DBFieldSpec() noexcept
{
    StoreKey(fTable, HBKey<2>(KUnknown));
    StoreKey(fField, HBKey<2>(KUnknown));
    SetRepetition(1);
}

DBFieldSpec::DBFieldSpec(const HBAbstractKey& table, const HBAbstractKey& field, short repetition) noexcept
{
    Set(table, field, repetition);
}

DBFieldSpec::DBFieldSpec(const HBAbstractKey& specKey) noexcept
{
    Set(specKey);
}

void DBFieldSpec::StoreKey(unsigned char* buffer, const HBAbstractKey& key) noexcept
{
    std::memset(buffer, 0, kKeyBufferSize);
    if (key.Length() < kKeyBufferSize) {
        std::memcpy(buffer, key.Bytes(), key.Size());
    } else {
        std::memcpy(buffer, KUnknown, sizeof KUnknown);
    }
}

void DBFieldSpec::Set(const HBAbstractKey& table, const HBAbstractKey& field, short repetition) noexcept
{
    StoreKey(fTable, table);
    StoreKey(fField, field);
    SetRepetition(repetition);
}

void DBFieldSpec::SetTableKey(const HBAbstractKey& table) noexcept { StoreKey(fTable, table); }
void DBFieldSpec::SetFieldKey(const HBAbstractKey& field) noexcept { StoreKey(fField, field); }

void DBFieldSpec::SetRepetition(short repetition) noexcept
{
    const auto r = static_cast<uint16_t>(repetition);
    fRepetition[0] = static_cast<unsigned char>(r >> 8);
    fRepetition[1] = static_cast<unsigned char>(r);
}

HBSerialKey<5> DBFieldSpec::GetTableKey() const noexcept { return HBSerialKey<5>(HBKey<5>(fTable)); }
HBSerialKey<5> DBFieldSpec::GetFieldKey() const noexcept { return HBSerialKey<5>(HBKey<5>(fField)); }

bool DBFieldSpec::IsTableAlias() const noexcept { return IsTableAliasKey(HBKey<5>(fTable)); }

bool DBFieldSpec::IsTableKnown() const noexcept { return HBKey<5>(fTable) != HBKey<2>(KUnknown); }

bool DBFieldSpec::IsFieldKnown() const noexcept { return HBKey<5>(fField) != HBKey<2>(KUnknown); }

void DBFieldSpec::AppendRepetition(HBAbstractKey& key, short repetition)
{
    unsigned char bytes[3] = {0, 0, 0};
    if (repetition == 1) return;
    if (repetition <= 0) {
        bytes[0] = 1;
        bytes[1] = 0;
    } else if (repetition < 128) {
        bytes[0] = 1;
        bytes[1] = static_cast<unsigned char>(repetition);
    } else {
        const unsigned coded = static_cast<unsigned>(repetition) + 0x7F80u;
        bytes[0] = 2;
        bytes[1] = static_cast<unsigned char>(coded >> 8);
        bytes[2] = static_cast<unsigned char>(coded);
    }
    key.ConjoinData(bytes);
}

void DBFieldSpec::ExtractRepetition(const HBAbstractKey& key, HBAbstractKey& field, short& repetition)
{
    field = KUnknown;
    repetition = 1;
    const unsigned char* b = key.Bytes();
    // One sub-key, filling the key, holding at least one code byte.
    if (b[0] < 2 || b[1] == 0 || b[1] + 1u != b[0]) return;
    const unsigned available = b[1];
    const unsigned codeLength = SerialCodeLength(b[2]);
    if (codeLength > 4 || codeLength > available) return;
    const unsigned rest = available - codeLength;
    const unsigned char* tail = b + 2 + codeLength;
    short r = 1;
    if (rest == 1) {
        r = static_cast<short>(tail[0]);
    } else if (rest == 2) {
        if (tail[0] < 0x80) return; // never written: the two-byte form starts at 0x80
        r = static_cast<short>((tail[0] * 256 + tail[1]) - 0x7F80);
    } else if (rest > 2) {
        return; // no repetition form is longer than two bytes
    }
    unsigned char code[6] = {static_cast<unsigned char>(codeLength + 1), static_cast<unsigned char>(codeLength)};
    std::memcpy(code + 2, b + 2, codeLength);
    HBKey<5> fieldKey(code);
    if (field.Capacity() < fieldKey.Length()) return;
    field = fieldKey;
    repetition = r;
}

bool DBFieldSpec::IsPackedKey(const HBAbstractKey& key) noexcept
{
    const unsigned char* b = key.Bytes();
    return b[0] >= 3 && b[2] == 0;
}

void DBFieldSpec::Set(const HBAbstractKey& specKey) noexcept
{
    short repetition = 1;
    HBKey<5> field(KUnknown);
    if (!IsPackedKey(specKey)) {
        StoreKey(fTable, HBKey<2>(KUnknown));
        ExtractRepetition(specKey, field, repetition);
        StoreKey(fField, field);
        SetRepetition(repetition);
        return;
    }
    const unsigned char* b = specKey.Bytes();
    const unsigned length = b[0];
    // A packed key is one sub-key filling the key.
    if (b[1] + 1u != length) {
        StoreKey(fTable, HBKey<2>(KUnknown));
        StoreKey(fField, field);
        SetRepetition(repetition);
        return;
    }
    // The table's sub-key starts at byte 3: its length byte and code bytes.
    const unsigned tableLength = b[3];
    HBKey<5> table(KUnknown);
    if (tableLength >= 1 && tableLength <= 4 && 3 + tableLength <= length) {
        unsigned char raw[6] = {static_cast<unsigned char>(tableLength + 1)};
        std::memcpy(raw + 1, b + 3, tableLength + 1);
        table = raw;
        if (!table.IsValidSerialKey()) table = KUnknown;
    }
    StoreKey(fTable, table);
    // After the table's sub-key come the field's sub-key length byte and its code; a key that
    // ends before the first code byte names no field.
    const unsigned fieldCode = 3 + tableLength + 2;
    if (tableLength >= 1 && fieldCode <= length) {
        const unsigned n = length - fieldCode + 1;
        unsigned char raw[2 + 255];
        raw[0] = static_cast<unsigned char>(n + 1);
        raw[1] = static_cast<unsigned char>(n);
        std::memcpy(raw + 2, b + fieldCode, n);
        HBKey<255> fieldKey(raw);
        ExtractRepetition(fieldKey, field, repetition);
    }
    StoreKey(fField, field);
    SetRepetition(repetition);
}

void DBFieldSpec::GetFieldRepetitionKey(HBAbstractKey& key) const
{
    key = HBKey<5>(fField);
    AppendRepetition(key, GetRepetition());
}

void DBFieldSpec::GetFieldSpecKey(HBKey<kSpecKeyCapacity>& key) const
{
    if (!IsTableKnown()) {
        GetFieldRepetitionKey(key);
        return;
    }
    HBKey<kSpecKeyCapacity> packed;
    packed.Concat(HBKey<2>(KBegin), HBKey<5>(fTable), HBKey<5>(fField));
    AppendRepetition(packed, GetRepetition());
    packed.CombineSubKeys();
    key = packed;
}

void DBFieldSpec::Write(SwapOStream& stream) const
{
    stream.PutPascalString(fTable);
    stream.PutPascalString(fField);
    stream.PutBytes(fRepetition, 2);
}

bool DBFieldSpec::Read(SwapIStream& stream)
{
    unsigned char table[kKeyBufferSize] = {};
    unsigned char field[kKeyBufferSize] = {};
    stream.Get(table, kKeyBufferSize);
    stream.Get(field, kKeyBufferSize);
    unsigned char repetition[2] = {0, 1};
    if (!stream.GetBytes(repetition, 2)) repetition[0] = 0, repetition[1] = 1;
    std::memcpy(fTable, table, kKeyBufferSize);
    std::memcpy(fField, field, kKeyBufferSize);
    // A damaged key must not name a member by accident.
    if (!HBKey<5>(fTable).IsValidSerialKey()) StoreKey(fTable, HBKey<2>(KUnknown));
    if (!HBKey<5>(fField).IsValidSerialKey()) StoreKey(fField, HBKey<2>(KUnknown));
    std::memcpy(fRepetition, repetition, 2);
    return stream.StreamGood();
}

void DBFieldSpec::UpdateCRC(CRCContext& context) const
{
    context.Update(fTable, fTable[0] + 1u);
    context.Update(fField, fField[0] + 1u);
    context.Update(fRepetition, 2);
}

bool DBFieldSpec::SetBytes(const unsigned char* bytes) noexcept
{
    std::memcpy(fTable, bytes, kSize);
    bool clean = true;
    if (!BufferKeyFits(fTable)) StoreKey(fTable, HBKey<2>(KUnknown)), clean = false;
    if (!BufferKeyFits(fField)) StoreKey(fField, HBKey<2>(KUnknown)), clean = false;
    return clean;
}

bool DBFieldSpec::operator==(const DBFieldSpec& other) const noexcept
{
    return HBKey<5>(fTable) == HBKey<5>(other.fTable) && HBKey<5>(fField) == HBKey<5>(other.fField) &&
           std::memcmp(fRepetition, other.fRepetition, 2) == 0;
}

bool DBFieldSpec::operator<(const DBFieldSpec& other) const noexcept
{
    if (int c = CompareKeys(fTable, other.fTable)) return c < 0;
    if (int c = CompareKeys(fField, other.fField)) return c < 0;
    return GetRepetition() < other.GetRepetition();
}

size_t DBFieldSpec::Hash() const noexcept
{
    size_t h = HBKey<5>(fTable).Hash();
    h = h * 1000003u ^ HBKey<5>(fField).Hash();
    return h * 31u + static_cast<uint16_t>(GetRepetition());
}

bool DBUniqueFieldSpecList::Add(const DBFieldSpec& spec)
{
    if (std::find(begin(), end(), spec) != end()) return false;
    push_back(spec);
    return true;
}

} // namespace Vireo
