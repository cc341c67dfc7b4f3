#include "Vireo/DBEngine/Query/DBSortSpec.h"

#include "Vireo/Support/Crypto.h"
#include "Vireo/Support/SwapStream.h"

namespace Vireo {

DBSortSpec::Entry::Entry(SortOrder order, const DBFieldSpec& field, const HBAbstractKey& valueList,
                         const DBFieldSpec& summary, Locale::Type language)
    : fField(field), fSummary(summary), fOrder(order), fLanguage(language)
{
    fValueList = valueList.Bytes();
}

bool DBSortSpec::Entry::Read(SwapIStream& stream)
{
    fField.Read(stream);
    fSummary.Read(stream);
    unsigned char key[6] = {0};
    stream.Get(key, sizeof key);
    fValueList = key;
    stream.Get(fOrder);
    int32_t language = 0;
    stream.Get(language);
    fLanguage = static_cast<Locale::Type>(language);
    return stream.StreamGood();
}

void DBSortSpec::Entry::Write(SwapOStream& stream) const
{
    fField.Write(stream);
    fSummary.Write(stream);
    stream.PutPascalString(fValueList.Bytes());
    stream.Put(fOrder);
    stream.Put(static_cast<int32_t>(fLanguage));
}

void DBSortSpec::Entry::UpdateCRC(CRCContext& context) const
{
    fField.UpdateCRC(context);
    fSummary.UpdateCRC(context);
    fValueList.UpdateCRC(context);
    context.Update(&fOrder, 1);
    const uint32_t language = static_cast<uint32_t>(fLanguage);
    const unsigned char bytes[4] = {static_cast<unsigned char>(language >> 24), static_cast<unsigned char>(language >> 16),
                                    static_cast<unsigned char>(language >> 8), static_cast<unsigned char>(language)};
    context.Update(bytes, sizeof bytes);
}

bool DBSortSpec::Entry::operator==(const Entry& other) const
{
    return fField == other.fField && fSummary == other.fSummary && fValueList == other.fValueList &&
           fOrder == other.fOrder && fLanguage == other.fLanguage;
}

bool DBSortSpec::Read(SwapIStream& stream)
{
    fEntries.clear();
    uint16_t count = 0;
    stream.Get(fOptions);
    stream.Get(count);
    if (!stream.StreamGood()) return false;
    // Entries are read one by one, so a count larger than the stream holds costs nothing.
    for (uint16_t i = 0; i < count && stream.StreamGood(); ++i) {
        Entry entry;
        if (!entry.Read(stream)) break;
        fEntries.push_back(entry);
    }
    return stream.StreamGood();
}

void DBSortSpec::Write(SwapOStream& stream) const
{
    stream.Put(fOptions);
    stream.Put(static_cast<uint16_t>(fEntries.size()));
    for (const Entry& entry : fEntries) entry.Write(stream);
}

void DBSortSpec::UpdateCRC(CRCContext& context) const
{
    for (const Entry& entry : fEntries) entry.UpdateCRC(context);
}

unsigned DBSortSpec::FindEntryLevel(const DBFieldSpec& field) const
{
    const size_t n = fEntries.size();
    for (size_t i = 0; i < n; ++i)
        if (fEntries[i].GetFieldSpec() == field) return static_cast<unsigned>(n - i);
    return 0;
}

} // namespace Vireo
