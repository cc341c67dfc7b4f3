// Sort and index keys: how a field value becomes a key that sorts byte-wise in the value's order.
// Text becomes the byte 01 followed by the collation key of a language; numbers, dates, times and
// timestamps become order-preserving binary codes; empty, unreadable and cut values get reserved
// keys. Index keys are stored in the database file, so every byte here is part of the file format.
//
// Every key made here is a single sub-key: byte 0 the count of bytes that follow, byte 1 the
// sub-key length, then the sub-key. Number key: H (16 bits: 8000 hex | d, or d ^ 7FFF when
// complemented) followed by the digits as nibbles v+1; date-time key: a 24-bit date code followed
// by the number key of the seconds since midnight.
//
// Thread-safety: plain values and pure functions; any number of threads may make keys at once.
#pragma once

#include <cstdint>

#include "Vireo/DBEngine/Storage/HBKey.h"

namespace Vireo {

class DateTime;
class FixPt;
class International;
class Locale;

// How much of a text the key covers, and its byte budget for collation bytes.
enum MakeKeyType : int32_t {
    kMakeKeySortFromWord = 0, // from the current word to the end of the text, 200 bytes, sort mode
    kMakeKeyIndexValue = 1,   // the current value (line), 218 bytes, index mode
    kMakeKeyIndexWord = 2,    // the current word, 218 bytes, index mode
    kMakeKeySortValue = 3     // the current value, 200 bytes, sort mode
};

// Field data types as keys see them.
enum DBKeyDataType : int32_t {
    kKeyTypeText = 1,
    kKeyTypeNumber = 2,
    kKeyTypeDate = 3,
    kKeyTypeTime = 4,
    kKeyTypeTimestamp = 5
};

// Reserved keys (raw, length byte first). KNullEntry: an empty value, before every text key.
// KInvalidEntry: a value unreadable as its type, after every valid key. KTooLongEntry: marks a
// value cut to the key budget, after KEnd. The conjoin bytes name a bin's summary-order and
// summary-lookup trees.
inline constexpr unsigned char KNullEntry[3] = {0x02, 0x01, 0x01};
inline constexpr unsigned char KInvalidEntry[4] = {0x03, 0x02, 0xFE, 0xFF};
inline constexpr unsigned char KTooLongEntry[4] = {0x03, 0x02, 0xFF, 0x80};
inline constexpr unsigned char KAltSortConjoin[2] = {0x01, 0x00};
inline constexpr unsigned char KAltLookupConjoin[2] = {0x01, 0x01};

// The largest index key: 3 framing bytes and 218 collation bytes.
using DBIndexKey = HBKey<220>;

// Number key of a FixPt. The integer digit count d is the true one even when more than the 200
// stored digits exist, so that very long numbers still sort by magnitude.
class DBFixPtKey : public HBKey<220>
{
public:
    static constexpr int kMaxDigits = 200;

    DBFixPtKey() noexcept = default;
    // The key of a value that is neither empty nor an error; invert asks for descending order.
    void InternalSet(const FixPt& number, bool invert);
    // Decodes a (non-inverted) key: status 0 for KNullEntry (number 0), 3 for a key that is not a
    // number key (number 0), 1 with the number otherwise.
    static int Get(const HBAbstractKey& key, FixPt& number);
    int Get(FixPt& number) const { return Get(*this, number); }
};

// Date, time and timestamp key of a DateTime.
class DBDateTimeKey : public HBKey<220>
{
public:
    DBDateTimeKey() noexcept = default;
    void Set(const DateTime& value, bool invert);
    // Decodes a non-inverted key; sets the value's status: 2 for KNullEntry, 3 for a key too short
    // to be a date-time key, 0 otherwise. Returns the status.
    static int Get(const HBAbstractKey& key, DateTime& value);
    int Get(DateTime& value) const { return Get(*this, value); }
};

// Collation-key budget of a key type (0 for a type that makes no text key).
unsigned MakeKeyBudget(int type) noexcept;

// The text key of the whole of text[0, count): 01 then the collation bytes of the language,
// at most the type's budget, in index mode for types 1 and 2; level 1 keeps only the first
// collation level. Returns whether the text fitted; an empty span gives KNullEntry and true, a
// span that yields no collation bytes KInvalidEntry.
bool MakeTextKey(HBAbstractKey& out, const International& language, const char16_t* text, uint32_t count,
                 int keyType, int level);

// The key of one value given as text, by data type (MakeSortIndexKey over an iterator
// positioned at the value). Numbers and dates are read with the locale; text keys cover the
// whole span. The result flag is false for a text cut at its budget and for a timestamp that
// lacked its own date or time of day. With invert, every key but an inverted number or
// date-time key is inverted by complementing it and appending FF FF.
bool MakeSortIndexKey(HBAbstractKey& out, const char16_t* text, uint32_t count, int dataType,
                      const International& language, const Locale& locale, int keyType, bool invert, int level);

// The same for values already held in their own type.
bool MakeNumberSortIndexKey(HBAbstractKey& out, const FixPt& number, bool invert);
bool MakeDateTimeSortIndexKey(HBAbstractKey& out, const DateTime& value, int dataType, bool invert);

// The sort key of a field value (type 0 or 3): the text is searched for its first word; a value
// without one gives KNullEntry (inverted when asked). Type 0 keys start at that word.
bool MakeSortKey(HBAbstractKey& out, const char16_t* text, uint32_t count, int dataType,
                 const International& language, const Locale& locale, int keyType, bool invert);

// Cuts a text key to the first collation level without its marker: the prefix that finds extend
// to a begins-with range.
void ConvertToIndexKeyFragment(HBAbstractKey& key);

// Compares two single-sub-key keys as the storage engine orders them.
inline int CompareSortIndexKeys(const HBAbstractKey& a, const HBAbstractKey& b)
{
    return CompareKeys(a.Bytes(), b.Bytes());
}

} // namespace Vireo
