#include "Vireo/DBEngine/Schema/DBFieldDef.h"

#include <cstring>

namespace Vireo {

namespace {

void Put32(unsigned char* out, uint32_t v) noexcept
{
    out[0] = static_cast<unsigned char>(v >> 24);
    out[1] = static_cast<unsigned char>(v >> 16);
    out[2] = static_cast<unsigned char>(v >> 8);
    out[3] = static_cast<unsigned char>(v);
}

uint32_t Get32(const unsigned char* in) noexcept
{
    return uint32_t(in[0]) << 24 | uint32_t(in[1]) << 16 | uint32_t(in[2]) << 8 | uint32_t(in[3]);
}

// A six-byte key buffer: the key's bytes, the rest zero, so that equal keys store equal bytes.
void PutKeyBuffer(unsigned char* out, const HBAbstractKey& key) noexcept
{
    std::memset(out, 0, DBFieldSpec::kKeyBufferSize);
    if (key.Length() < DBFieldSpec::kKeyBufferSize) std::memcpy(out, key.Bytes(), key.Size());
    else std::memcpy(out, KUnknown, sizeof KUnknown);
}

// A stored key buffer whose length byte passes the buffer, or that is not a serial key, names
// nothing.
bool GetKeyBuffer(const unsigned char* in, HBAbstractKey& key) noexcept
{
    if (in[0] < DBFieldSpec::kKeyBufferSize) {
        HBKey<5> k(in);
        if (k.IsValidSerialKey()) {
            key = k;
            return true;
        }
    }
    key = KUnknown;
    return false;
}

} // namespace

void DBFieldDef::FieldDefinition::Encode(unsigned char out[kSize]) const noexcept
{
    out[0] = fieldType;
    out[1] = dataType;
    out[2] = access;
    out[3] = entryVariable;
    Put32(out + 4, static_cast<uint32_t>(indexLanguage));
    Put32(out + 8, options);
    Put32(out + 12, validation);
    Put32(out + 16, serialIncrement);
    Put32(out + 20, maxDataLength);
    out[24] = static_cast<unsigned char>(maxRepetitions >> 8);
    out[25] = static_cast<unsigned char>(maxRepetitions);
}

bool DBFieldDef::FieldDefinition::Decode(const unsigned char* bytes, size_t length) noexcept
{
    if (bytes == nullptr || length != kSize) {
        *this = FieldDefinition();
        access = kAccess_None;
        return false;
    }
    fieldType = bytes[0];
    dataType = bytes[1];
    access = 0;
    entryVariable = bytes[3];
    indexLanguage = static_cast<int32_t>(Get32(bytes + 4));
    options = Get32(bytes + 8) & ~static_cast<uint32_t>(kTransient);
    validation = Get32(bytes + 12);
    serialIncrement = Get32(bytes + 16);
    maxDataLength = Get32(bytes + 20);
    maxRepetitions = static_cast<uint16_t>(bytes[24] << 8 | bytes[25]);
    return true;
}

DBFieldDef::AuxFieldDefinition::AuxFieldDefinition() noexcept
{
    valueList = HBSerialKey<5>(HBKey<2>(KUnknown));
    furiganaSource = HBSerialKey<5>(HBKey<2>(KUnknown));
}

void DBFieldDef::AuxFieldDefinition::Encode(unsigned char out[kSize]) const noexcept
{
    PutKeyBuffer(out, valueList);
    PutKeyBuffer(out + 6, furiganaSource);
    out[12] = yomigana;
}

bool DBFieldDef::AuxFieldDefinition::Decode(const unsigned char* bytes, size_t length) noexcept
{
    if (bytes == nullptr || length != kSize) {
        *this = AuxFieldDefinition();
        return false;
    }
    GetKeyBuffer(bytes, valueList);
    GetKeyBuffer(bytes + 6, furiganaSource);
    yomigana = bytes[12];
    return true;
}

void DBFieldDef::SummaryDef::Encode(unsigned char out[kSize]) const noexcept
{
    out[0] = kind;
    out[1] = flags;
    std::memcpy(out + 2, summarized.Bytes(), DBFieldSpec::kSize);
    std::memcpy(out + 16, auxiliary.Bytes(), DBFieldSpec::kSize);
}

bool DBFieldDef::SummaryDef::Decode(const unsigned char* bytes, size_t length) noexcept
{
    if (bytes == nullptr || length != kSize) {
        *this = SummaryDef();
        return false;
    }
    kind = bytes[0];
    flags = bytes[1];
    summarized.SetBytes(bytes + 2);
    auxiliary.SetBytes(bytes + 16);
    return true;
}

DBFieldDef::LookupDef::LookupDef() noexcept { start = HBSerialKey<5>(HBKey<2>(KUnknown)); }

void DBFieldDef::LookupDef::Encode(unsigned char out[kSize]) const noexcept
{
    out[0] = noMatch;
    out[1] = copyEmpty;
    std::memcpy(out + 2, source.Bytes(), DBFieldSpec::kSize);
    PutKeyBuffer(out + 16, start);
}

bool DBFieldDef::LookupDef::Decode(const unsigned char* bytes, size_t length) noexcept
{
    if (bytes == nullptr || length != kSize) {
        *this = LookupDef();
        return false;
    }
    noMatch = bytes[0];
    copyEmpty = bytes[1];
    source.SetBytes(bytes + 2);
    GetKeyBuffer(bytes + 16, start);
    return true;
}

} // namespace Vireo
