// DBSortSpec: how a set of records is ordered. An ordered list of entries, the first the primary
// key of the sort, each naming a field, a direction, optionally a value list whose order replaces
// the natural one, optionally a summary field by which the entry's groups are reordered, and the
// language of text comparison (0: the field's own index language). The entry at index i of n has
// the level n - i.
//
// Stored form (swap streams and node data, big-endian): option flags (2), entry count (2), then
// per entry: field spec (table key and field key as length byte and bytes, repetition 2), summary
// field spec (same), value-list key (length byte and bytes; the single byte 0 for none), order
// (1; bit 0 = descending), language (4). Keys are read with at most 6 bytes each. An empty
// specification with flags 0 is the four bytes 00 00 00 00.
//
// Thread-safety: a plain value; one object belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <vector>

#include "Vireo/DBEngine/Schema/DBFieldSpec.h"
#include "Vireo/DBEngine/Storage/HBKey.h"
#include "Vireo/Support/Locale.h"

namespace Vireo {

class CRCContext;
class SwapIStream;
class SwapOStream;

using SortOrder = uint8_t;

class DBSortSpec
{
public:
    class Entry
    {
    public:
        Entry() noexcept = default;
        Entry(SortOrder order, const DBFieldSpec& field, const HBAbstractKey& valueList, const DBFieldSpec& summary,
              Locale::Type language);

        const DBFieldSpec& GetFieldSpec() const { return fField; }
        void SetFieldSpec(const DBFieldSpec& field) { fField = field; }
        const DBFieldSpec& GetSummaryFieldSpec() const { return fSummary; }
        const HBKey<5>& GetValueList() const { return fValueList; }
        bool HasValueList() const { return !fValueList.IsEmpty(); }
        bool HasSummary() const { return fSummary != DBFieldSpec(); }
        SortOrder GetOrder() const { return fOrder; }
        bool IsDescending() const { return (fOrder & 1) != 0; }
        Locale::Type GetLanguage() const { return fLanguage; }

        // True while the stream is good.
        bool Read(SwapIStream& stream);
        void Write(SwapOStream& stream) const;
        void UpdateCRC(CRCContext& context) const;

        bool operator==(const Entry& other) const;
        bool operator!=(const Entry& other) const { return !(*this == other); }

    private:
        DBFieldSpec fField;
        DBFieldSpec fSummary;
        HBKey<5> fValueList; // empty: no value list
        SortOrder fOrder = 0;
        Locale::Type fLanguage = Locale::kType_None;
    };

    DBSortSpec() = default;

    uint16_t GetOptions() const { return fOptions; }
    void SetOptions(uint16_t options) { fOptions = options; }
    const std::vector<Entry>& GetEntries() const { return fEntries; }
    std::vector<Entry>& GetEntries() { return fEntries; }
    size_t GetCount() const { return fEntries.size(); }
    void Append(const Entry& entry) { fEntries.push_back(entry); }

    // Empties the entries, reads the flags and count and, while the stream is good after the
    // count, the entries; whether the stream is good.
    bool Read(SwapIStream& stream);
    void Write(SwapOStream& stream) const;
    // The entries' contributions in order; the flags take no part.
    void UpdateCRC(CRCContext& context) const;

    // The level (n - i) of the first entry whose field equals the given one; 0 when none.
    unsigned FindEntryLevel(const DBFieldSpec& field) const;

    bool operator==(const DBSortSpec& other) const { return fOptions == other.fOptions && fEntries == other.fEntries; }

private:
    uint16_t fOptions = 0;
    std::vector<Entry> fEntries;
};

} // namespace Vireo
