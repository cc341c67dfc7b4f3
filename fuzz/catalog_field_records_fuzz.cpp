// Fuzz target for the stored forms of a field: the first byte picks the reader, the rest is its
// input. 0-3: the definition (26 bytes), auxiliary (13), summary (30) and lookup (22) records;
// 4: a field spec key; 5: a field spec's stream form; 6: a field spec's 14 stored bytes. Whatever
// is read must name only well-formed keys and read back the same after writing it again.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "Vireo/DBEngine/Schema/DBFieldDef.h"
#include "Vireo/DBEngine/Schema/DBFieldSpec.h"
#include "Vireo/Support/SwapStream.h"

#include "fuzz/fuzz_check.h"

using namespace Vireo;

namespace {

bool SoundKey(const HBAbstractKey& key) { return key.Length() <= 5 && key.IsValidSerialKey(); }

// A spec whose keys fit their buffers and whose key form reads back as itself.
void CheckSpec(const DBFieldSpec& spec, bool keysFromStream)
{
    const HBSerialKey<5> table = spec.GetTableKey(), field = spec.GetFieldKey();
    FUZZ_CHECK(table.Length() <= 5 && field.Length() <= 5);
    if (keysFromStream) FUZZ_CHECK(SoundKey(table) && SoundKey(field));
    HBKey<DBFieldSpec::kSpecKeyCapacity> key;
    spec.GetFieldSpecKey(key);
    if (SoundKey(table) && SoundKey(field)) {
        DBFieldSpec again(key);
        FUZZ_CHECK(again.GetFieldKey() == field);
        FUZZ_CHECK(again.IsTableKnown() == spec.IsTableKnown());
    }
}

template <class Record> void RoundTrip(const uint8_t* data, size_t size)
{
    Record record;
    const bool read = record.Decode(data, size);
    FUZZ_CHECK(read == (size == Record::kSize));
    unsigned char bytes[Record::kSize];
    record.Encode(bytes);
    Record again;
    FUZZ_CHECK(again.Decode(bytes, Record::kSize));
    if constexpr (std::is_same_v<Record, DBFieldDef::FieldDefinition>) {
        record.access = again.access = 0;
        FUZZ_CHECK((again.options & DBFieldDef::kTransient) == 0);
    }
    FUZZ_CHECK(again == record);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 4096) return 0;
    const uint8_t kind = data[0] % 7;
    const uint8_t* in = data + 1;
    const size_t n = size - 1;
    switch (kind) {
    case 0: RoundTrip<DBFieldDef::FieldDefinition>(in, n); break;
    case 1: {
        RoundTrip<DBFieldDef::AuxFieldDefinition>(in, n);
        DBFieldDef::AuxFieldDefinition aux;
        aux.Decode(in, n);
        FUZZ_CHECK(SoundKey(aux.valueList) && SoundKey(aux.furiganaSource));
        break;
    }
    case 2: {
        RoundTrip<DBFieldDef::SummaryDef>(in, n);
        DBFieldDef::SummaryDef summary;
        summary.Decode(in, n);
        CheckSpec(summary.summarized, false);
        CheckSpec(summary.auxiliary, false);
        break;
    }
    case 3: {
        RoundTrip<DBFieldDef::LookupDef>(in, n);
        DBFieldDef::LookupDef lookup;
        lookup.Decode(in, n);
        FUZZ_CHECK(SoundKey(lookup.start));
        CheckSpec(lookup.source, false);
        break;
    }
    case 4: {
        unsigned char raw[256];
        raw[0] = static_cast<unsigned char>(n < 255 ? n : 255);
        std::memcpy(raw + 1, in, raw[0]);
        HBKey<255> key(raw);
        DBFieldSpec spec(key);
        CheckSpec(spec, false);
        break;
    }
    case 5: {
        StringSwapStream stream(std::string(reinterpret_cast<const char*>(in), n));
        DBFieldSpec spec;
        spec.Read(stream);
        CheckSpec(spec, true);
        break;
    }
    default: {
        if (n < DBFieldSpec::kSize) return 0;
        DBFieldSpec spec;
        spec.SetBytes(in);
        CheckSpec(spec, false);
        break;
    }
    }
    return 0;
}
